/*
 * Routes the file layer's writes, reads, syncs and truncates through sysCall's fault points and
 * EINTR retry, while close bypasses both.
 */
#include "platform/sys_call.h"

#include <unistd.h>

namespace orvane::platform {

bool writeFully(int fd, const char *data, std::size_t size, off_t offset)
{
    while (size > 0) {
        const ssize_t n = sysCall(FaultOp::Write, [&] {
            return offset < 0 ? ::write(fd, data, size) : ::pwrite(fd, data, size, offset);
        });
        if (n < 0)
            return false;
        // Without this, a write returning zero would loop forever; ENOSPC gives callers an errno
        // to report.
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        data += n;
        size -= std::size_t(n);
        // write advances the file position itself, but pwrite needs it by hand: 10 bytes at 100
        // with 4 written resumes with 6 at 104.
        if (offset >= 0)
            offset += n;
    }
    return true;
}

ssize_t readSome(int fd, char *data, std::size_t size, off_t offset)
{
    return sysCall(FaultOp::Read, [&] {
        return offset < 0 ? ::read(fd, data, size) : ::pread(fd, data, size, offset);
    });
}

bool syncFd(int fd)
{
    return sysCall(FaultOp::Sync, [&] { return ::fsync(fd); }) == 0;
}

bool truncateFd(int fd, off_t size)
{
    return sysCall(FaultOp::Truncate, [&] { return ::ftruncate(fd, size); }) == 0;
}

int closeFd(int fd)
{
    return ::close(fd);
}

void closeQuietly(int &fd)
{
    if (fd >= 0)
        closeFd(fd);
    fd = -1;
}

} // namespace orvane::platform
