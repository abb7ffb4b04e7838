#include "platform/read_lease.h"

#include "platform/sys_call.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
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
    retryOnSignal([&] { return ::fcntl(info->si_fd, F_SETLEASE, F_UNLCK); }); // async-signal-safe
    errno = saved;
}

// The signal of a write lease's break: the lease is held until the overwrite is done, so
// the handler does nothing (the default action of a real-time signal would end the process).
int holdSignal()
{
    static const int signal = SIGRTMIN + 6;
    return signal;
}

void onHeldLeaseBreak(int, siginfo_t *, void *) { }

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
        retryOnSignal([&] { return ::sigaction(leaseSignal(), &action, nullptr); });
        struct sigaction hold
        {
        };
        hold.sa_sigaction = onHeldLeaseBreak;
        hold.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&hold.sa_mask);
        retryOnSignal([&] { return ::sigaction(holdSignal(), &hold, nullptr); });
        // When the queue of real-time signals is full the kernel sends SIGIO instead, whose
        // default action ends the process. Ignored, the lease simply stays until the rewrite
        // finds the break pending.
        struct sigaction io
        {
        };
        if (retryOnSignal([&] { return ::sigaction(SIGIO, nullptr, &io); }) == 0
            && io.sa_handler == SIG_DFL && !(io.sa_flags & SA_SIGINFO)) {
            io.sa_handler = SIG_IGN;
            retryOnSignal([&] { return ::sigaction(SIGIO, &io, nullptr); });
        }
    });
}

} // namespace

Lease takeReadLease(int fd)
{
    installHandler();
    if (retryOnSignal([&] { return ::fcntl(fd, F_SETSIG, leaseSignal()); }) != 0)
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
    return retryOnSignal([&] { return ::fcntl(fd, F_GETLEASE); }) == F_RDLCK;
}

void releaseLease(int fd)
{
    retryOnSignal([&] { return ::fcntl(fd, F_SETLEASE, F_UNLCK); });
}

Lease takeWriteLease(int fd)
{
    installHandler();
    if (retryOnSignal([&] { return ::fcntl(fd, F_SETSIG, holdSignal()); }) != 0)
        return Lease::Unavailable;
    if (retryOnSignal([&] { return ::fcntl(fd, F_SETLEASE, F_WRLCK); }) == 0)
        return Lease::Held;
    return errno == EAGAIN ? Lease::InUse : Lease::Unavailable;
}

bool writeLeaseUnbroken(int fd)
{
    // During a break F_GETLEASE tells the type the lease is to become.
    return retryOnSignal([&] { return ::fcntl(fd, F_GETLEASE); }) == F_WRLCK;
}

int leaseBreakSeconds()
{
    int seconds = 45; // the kernel's default
    if (FILE *file = std::fopen("/proc/sys/fs/lease-break-time", "re")) {
        if (std::fscanf(file, "%d", &seconds) != 1)
            seconds = 45;
        std::fclose(file);
    }
    return seconds;
}

} // namespace orvane::platform
