#include "platform/content_copy.h"

#include "platform/sys_call.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>

namespace orvane::platform {

namespace {

constexpr std::size_t kHoleBlock = 4096;

bool allZero(const char *data, std::size_t size)
{
    return size > 0 && data[0] == 0 && std::memcmp(data, data + 1, size - 1) == 0;
}

} // namespace

// Writes `size` bytes at `offset`, keeping holes as `holes` says.
bool writeAt(int to, const char *data, std::size_t size, off_t offset, Holes holes)
{
    if (holes == Holes::Fill)
        return writeFully(to, data, size, offset);
    while (size > 0) {
        const std::size_t n = std::min(size, kHoleBlock - std::size_t(offset) % kHoleBlock);
        if (n == kHoleBlock && allZero(data, n)) {
            const bool punched = holes == Holes::Skip
                || sysCall(FaultOp::Allocate,
                           [&] {
                               return ::fallocate(to, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                                                  offset, off_t(n));
                           })
                    == 0;
            if (!punched && !writeFully(to, data, n, offset))
                return false;
        } else if (!writeFully(to, data, n, offset)) {
            return false;
        }
        data += n;
        size -= n;
        offset += off_t(n);
    }
    return true;
}

// Copies `size` bytes from the start of `from` to the start of `to` through `buffer`.
bool copyContent(int from, int to, std::size_t size, char *buffer, std::size_t bufferSize,
                 Holes holes)
{
    off_t offset = 0;
    while (std::size_t(offset) < size) {
        const std::size_t want = std::min(bufferSize, size - std::size_t(offset));
        const ssize_t n = readSome(from, buffer, want, offset);
        if (n < 0)
            return false;
        if (n == 0) {
            errno = EIO; // the source is shorter than it was: never copy a short file
            return false;
        }
        if (!writeAt(to, buffer, std::size_t(n), offset, holes))
            return false;
        offset += n;
    }
    return true;
}

} // namespace orvane::platform
