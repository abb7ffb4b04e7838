// FileReader: whole regular files read into a buffer reused from file to file.

#include "platform/file_system.h"

#include "platform/fault_point.h"
#include "platform/stat_facts.h"
#include "platform/sys_call.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane::platform {

namespace {

// A large buffer is asked for in huge pages: filling 500 MB of small pages costs a page
// fault every 4 KiB, which took longer than reading the file itself. `capacity` grows to a
// whole number of huge pages (at most 2 MiB more than asked).
constexpr std::size_t kHugePage = std::size_t(2) << 20;
// What one read() asks for: a large file is read in pieces, so a Stop can end its read.
constexpr std::size_t kReadPiece = std::size_t(16) << 20;
constexpr std::size_t kHugeFrom = std::size_t(8) << 20;

char *allocateBuffer(std::size_t &capacity)
{
    if (capacity < kHugeFrom)
        return static_cast<char *>(std::malloc(capacity));
    capacity = (capacity + kHugePage - 1) / kHugePage * kHugePage;
    void *block = std::aligned_alloc(kHugePage, capacity);
    if (block)
        retryOnSignal([&] {
            return ::madvise(block, capacity, MADV_HUGEPAGE);
        }); // a hint: without it, small pages
    return static_cast<char *>(block);
}

} // namespace

FileReader::FileReader() = default;

FileReader::~FileReader()
{
    close();
    std::free(m_buffer);
}

void FileReader::close()
{
    m_fd.reset();
    m_data = nullptr;
    m_size = 0;
    // After a very large file the buffer goes: the process must not keep its size for good.
    if (m_capacity > kKeptAfterClose)
        trimBuffer(0);
}

void FileReader::trimBuffer(std::size_t bytes)
{
    if (m_capacity > bytes) {
        std::free(m_buffer);
        m_buffer = nullptr;
        m_capacity = 0;
        m_data = nullptr;
        m_size = 0;
    }
}

bool FileReader::read(const Folder &folder, const char *name, FsError &error, Links links,
                      const std::atomic<bool> *keepGoing)
{
    close();
    m_stopped = false;
    int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    if (links == Links::NoFollow)
        flags |= O_NOFOLLOW;
    UniqueFd file(sysCall(FaultOp::OpenRead, [&] { return ::openat(folder.fd(), name, flags); }));
    const int fd = file.get();
    if (!file) {
        error.set(errno, folder.childPath(name));
        return false;
    }
    struct stat st;
    if (retryOnSignal([&] { return ::fstat(fd, &st); }) != 0) {
        error.set(errno, folder.childPath(name));
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error.refuse(folder.childPath(name), "not a regular file");
        return false;
    }
    // Looked at once per file system met, not per file: the files of a run lie on a few.
    if (st.st_dev != m_realDev) {
        if (const char *pseudo = pseudoFileSystemName(fd)) {
            error.refuse(folder.childPath(name),
                         std::string("not read: it lies on a ") + pseudo
                             + " file system (kernel state, not a file)");
            return false;
        }
        m_realDev = st.st_dev;
    }
    m_fd = std::move(file);
    m_followed = links == Links::Follow;
    fillStat(st, m_stat);

    // Every file is copied into the buffer, however large: a mapping would kill the process
    // (SIGBUS) when another program truncates the file while it is searched.
    const std::size_t expected = std::size_t(st.st_size);

    // Read until the size fstat gave, asking for a byte more each time, so a file that grew
    // meanwhile is read on, but only so far: a file that reports a size it does not have and
    // never ends would take all memory. A file that changes while it is read fails the stamp
    // check before any rewrite.
    const std::size_t bound = expected + kReadBeyond;
    std::size_t want = expected + 1;
    std::size_t got = 0;
    for (;;) {
        if (got > bound) {
            error.refuse(folder.childPath(name),
                         "not read: it grew by more than 1 MiB while it was read");
            close();
            return false;
        }
        if (got + 1 > m_capacity || want > m_capacity) {
            // Exactly the size announced (and a byte to see the end): doubling a large
            // buffer would hold far more memory than the file needs.
            std::size_t capacity
                = std::max<std::size_t>({ want, got == 0 ? 0 : m_capacity * 2, 64 * 1024 });
            capacity = std::min(capacity, bound + 1);
            char *grown;
            if (got == 0) {
                // Nothing to keep: a fresh block, not a realloc that copies the old bytes.
                std::free(m_buffer);
                m_buffer = nullptr;
                m_capacity = 0;
                grown = allocateBuffer(capacity);
            } else {
                grown = static_cast<char *>(std::realloc(m_buffer, capacity));
            }
            if (!grown) {
                error.set(ENOMEM, folder.childPath(name));
                close();
                return false;
            }
            m_buffer = grown;
            m_capacity = capacity;
        }
        // Between the pieces of a large file: a Stop need not wait for the rest of it.
        if (got > 0 && keepGoing && !keepGoing->load(std::memory_order_relaxed)) {
            m_stopped = true;
            close();
            return false;
        }
        // Never more than a byte past the bound, so memory stays within it too.
        const ssize_t n = readSome(fd, m_buffer + got,
                                   std::min({ m_capacity - got, kReadPiece, bound + 1 - got }));
        if (n < 0) {
            error.set(errno, folder.childPath(name));
            close();
            return false;
        }
        if (n == 0)
            break;
        got += std::size_t(n);
        if (expected > 0 && got == expected)
            break; // the common case: one read() and no second call to find the end
        if (got == m_capacity)
            want = m_capacity * 2;
    }
    m_data = m_buffer;
    m_size = got;
    return true;
}

} // namespace orvane::platform
