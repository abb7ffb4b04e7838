#pragma once

// The one idiom for system calls that can lose or keep data: ask the fault point first (tests
// make the Nth call of a kind fail), then make the call, retrying while a signal interrupts
// it. Everything in the file layer goes through these instead of its own copy of the loop.

#include "platform/fault_point.h"

#include <cerrno>
#include <cstddef>
#include <sys/types.h>

namespace orvane::platform {

// Runs `call` (returning a negative value with errno set on failure) behind the fault point
// `op`, retrying on EINTR. An injected fault returns -1 with errno set to it.
template<class Call> auto sysCall(FaultOp op, Call &&call) -> decltype(call())
{
    if (int fault = injectedFault(op)) {
        errno = fault;
        return -1;
    }
    decltype(call()) result;
    do {
        result = call();
    } while (result < 0 && errno == EINTR);
    return result;
}

// The same without a fault point, for calls no test needs to fail.
template<class Call> auto retryOnSignal(Call &&call) -> decltype(call())
{
    decltype(call()) result;
    do {
        result = call();
    } while (result < 0 && errno == EINTR);
    return result;
}

// Writes until every byte is out (short writes continue). A negative offset writes at the
// file position (write), any other at that offset (pwrite). A write that makes no progress
// and reports no error counts as a full disk. False with errno set on failure.
bool writeFully(int fd, const char *data, std::size_t size, off_t offset = -1);

// Reads up to `size` bytes at the file position (offset < 0) or at `offset`; the count read
// (0 at the end), or -1 with errno set. One call, behind FaultOp::Read.
ssize_t readSome(int fd, char *data, std::size_t size, off_t offset = -1);

// fsync of a file or folder, behind FaultOp::Sync. False with errno set on failure.
bool syncFd(int fd);

// ftruncate, behind FaultOp::Truncate. False with errno set on failure.
bool truncateFd(int fd, off_t size);

// close, once and never retried: Linux lets the descriptor go even when close reports EINTR,
// and a second close could take one another thread has just opened. close's result.
int closeFd(int fd);

// Closes `fd` if it is open and marks it closed (-1). For descriptors only read from, or
// whose data is already synced, where close has nothing left to report.
void closeQuietly(int &fd);

} // namespace orvane::platform
