#include "platform/read_lease.h"

#include "platform/sys_call.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>

namespace orvane::platform {

namespace {

int leaseSignal()
{
    // A real-time signal queues one notice per broken lease, with its descriptor.
    static const int signal = SIGRTMIN + 5;
    return signal;
}

void onLeaseBreak(int, siginfo_t *info, void *)
{
    // Only a lease break (POLL_MSG from the kernel) names a descriptor of ours.
    if (!info || info->si_code != POLL_MSG || info->si_fd < 0)
        return;
    const int saved = errno;
    ::fcntl(info->si_fd, F_SETLEASE, F_UNLCK); // async-signal-safe
    errno = saved;
}

void installHandler()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action
        {
        };
        action.sa_sigaction = onLeaseBreak;
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&action.sa_mask);
        ::sigaction(leaseSignal(), &action, nullptr);
        // When the queue of real-time signals is full the kernel sends SIGIO instead, whose
        // default action ends the process. Ignored, the lease simply stays until the rewrite
        // finds the break pending.
        struct sigaction io
        {
        };
        if (::sigaction(SIGIO, nullptr, &io) == 0 && io.sa_handler == SIG_DFL
            && !(io.sa_flags & SA_SIGINFO)) {
            io.sa_handler = SIG_IGN;
            ::sigaction(SIGIO, &io, nullptr);
        }
    });
}

} // namespace

Lease takeReadLease(int fd)
{
    installHandler();
    if (::fcntl(fd, F_SETSIG, leaseSignal()) != 0)
        return Lease::Unavailable;
    if (retryOnSignal([&] { return ::fcntl(fd, F_SETLEASE, F_RDLCK); }) == 0)
        return Lease::Held;
    // EAGAIN: open for writing somewhere. EACCES: not the owner and no CAP_LEASE. EINVAL:
    // a file system (or a setting, fs.leases-enable) without leases.
    return errno == EAGAIN ? Lease::InUse : Lease::Unavailable;
}

bool leaseHeld(int fd)
{
    // A pending break reads as F_UNLCK, as does a lease already released by the handler.
    return ::fcntl(fd, F_GETLEASE) == F_RDLCK;
}

void releaseLease(int fd)
{
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
}

} // namespace orvane::platform
