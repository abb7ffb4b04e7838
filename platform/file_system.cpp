#include "platform/file_system.h"

#include "platform/fault_point.h"
#include "platform/sys_call.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace orvane::platform {

namespace {

constexpr std::size_t kDentsSize = 64 * 1024;

void fillStat(const struct stat &st, FileStat &out)
{
    out.dev = st.st_dev;
    out.ino = st.st_ino;
    out.size = st.st_size;
    out.mtimeSec = st.st_mtim.tv_sec;
    out.mtimeNsec = st.st_mtim.tv_nsec;
    out.ctimeSec = st.st_ctim.tv_sec;
    out.ctimeNsec = st.st_ctim.tv_nsec;
    out.blocks = st.st_blocks;
    out.nlink = st.st_nlink;
    out.mode = st.st_mode;
    out.uid = st.st_uid;
    out.gid = st.st_gid;
}

EntryKind kindOfMode(std::uint32_t mode)
{
    if (S_ISREG(mode))
        return EntryKind::Regular;
    if (S_ISDIR(mode))
        return EntryKind::Folder;
    if (S_ISLNK(mode))
        return EntryKind::Symlink;
    return EntryKind::Other;
}

} // namespace

void assignJoinedPath(std::string &out, std::string_view folder, std::string_view name)
{
    out.clear();
    out.reserve(folder.size() + 1 + name.size());
    out.append(folder);
    if (out.empty() || out.back() != '/')
        out.push_back('/');
    out.append(name);
}

std::string joinPath(std::string_view folder, std::string_view name)
{
    std::string path;
    assignJoinedPath(path, folder, name);
    return path;
}

std::string errorText(int errorCode)
{
    // strerror_r: runs may report from worker threads (GNU form: returns the text).
    char buffer[128];
    return ::strerror_r(errorCode, buffer, sizeof buffer);
}

void FsError::set(int errorCode, std::string_view where)
{
    code = errorCode;
    path.assign(where);
    reason = errorText(errorCode);
}

void FsError::refuse(std::string_view where, std::string_view why)
{
    code = 0;
    path.assign(where);
    reason.assign(why);
}

void FsError::clear()
{
    code = 0;
    path.clear();
    reason.clear();
}

EntryKind FileStat::kind() const
{
    return kindOfMode(mode);
}

// --- Folder -------------------------------------------------------------------------------

Folder::~Folder()
{
    close();
}

Folder::Folder(Folder &&other) noexcept
    : m_fd(other.m_fd)
    , m_path(std::move(other.m_path))
{
    other.m_fd = -1;
}

Folder &Folder::operator=(Folder &&other) noexcept
{
    if (this != &other) {
        close();
        m_fd = other.m_fd;
        m_path = std::move(other.m_path);
        other.m_fd = -1;
    }
    return *this;
}

bool Folder::open(const std::string &path, FsError &error, Links links)
{
    close();
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    if (links == Links::NoFollow)
        flags |= O_NOFOLLOW;
    const int fd = retryOnSignal([&] { return ::open(path.c_str(), flags); });
    if (fd < 0) {
        error.set(errno, path);
        return false;
    }
    m_fd = fd;
    m_path = path;
    return true;
}

bool Folder::duplicate(const Folder &other, FsError &error)
{
    const int fd = ::fcntl(other.fd(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        error.set(errno, other.path());
        return false;
    }
    close();
    m_fd = fd;
    m_path = other.path();
    return true;
}

bool Folder::openAt(const Folder &parent, const char *name, FsError &error)
{
    std::string path = parent.childPath(name);
    const int fd = retryOnSignal([&] {
        return ::openat(parent.fd(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    });
    if (fd < 0) {
        error.set(errno, path);
        return false;
    }
    close();
    m_fd = fd;
    m_path = std::move(path);
    return true;
}

void Folder::adopt(int fd, std::string path)
{
    close();
    m_fd = fd;
    m_path = std::move(path);
}

void Folder::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_path.clear();
}

std::string Folder::childPath(std::string_view name) const
{
    return joinPath(m_path, name);
}

// --- FolderListing -------------------------------------------------------------------------

// The kernel's record layout for getdents64 (struct linux_dirent64).
struct Dirent64
{
    std::uint64_t d_ino;
    std::int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
};

FolderListing::FolderListing() = default;
FolderListing::~FolderListing() = default;

bool FolderListing::read(const Folder &folder, FsError &error)
{
    m_entries.clear();
    m_names.clear();
    if (!m_dents)
        m_dents = std::make_unique_for_overwrite<char[]>(kDentsSize);
    // A descriptor keeps its position: start from the beginning for a second listing.
    if (::lseek(folder.fd(), 0, SEEK_SET) < 0) {
        error.set(errno, folder.path());
        return false;
    }
    for (;;) {
        const long got = sysCall(
            FaultOp::Listing, [&] { return ::getdents64(folder.fd(), m_dents.get(), kDentsSize); });
        if (got < 0) {
            error.set(errno, folder.path());
            m_entries.clear();
            m_names.clear();
            return false;
        }
        if (got == 0)
            break;
        for (long pos = 0; pos < got;) {
            const auto *d = reinterpret_cast<const Dirent64 *>(m_dents.get() + pos);
            pos += d->d_reclen;
            const char *name = d->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                continue;
            EntryKind kind;
            switch (d->d_type) {
            case DT_REG:
                kind = EntryKind::Regular;
                break;
            case DT_DIR:
                kind = EntryKind::Folder;
                break;
            case DT_LNK:
                kind = EntryKind::Symlink;
                break;
            case DT_UNKNOWN: {
                struct stat st;
                if (::fstatat(folder.fd(), name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                    continue; // gone since it was listed
                kind = kindOfMode(st.st_mode);
                break;
            }
            default:
                kind = EntryKind::Other;
                break;
            }
            const std::size_t length = std::strlen(name);
            const std::size_t offset = m_names.size();
            m_names.insert(m_names.end(), name, name + length + 1);
            m_entries.push_back({ d->d_ino, std::uint32_t(offset), std::uint32_t(length), kind });
        }
    }
    return true;
}

// --- facts -----------------------------------------------------------------------------------

bool statAt(const Folder &folder, const char *name, Links links, FileStat &out, FsError &error)
{
    struct stat st;
    const int flags = links == Links::NoFollow ? AT_SYMLINK_NOFOLLOW : 0;
    if (::fstatat(folder.fd(), name, &st, flags) != 0) {
        error.set(errno, folder.childPath(name));
        return false;
    }
    fillStat(st, out);
    return true;
}

bool statOpenFile(int fd, FileStat &out)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return false;
    fillStat(st, out);
    return true;
}

bool statusChangedAt(const Folder &folder, const char *name, timespec &changed)
{
    struct stat st;
    if (::fstatat(folder.fd(), name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    changed = st.st_ctim;
    return true;
}

bool statPath(const std::string &path, Links links, FileStat &out, FsError &error)
{
    struct stat st;
    const int result
        = links == Links::NoFollow ? ::lstat(path.c_str(), &st) : ::stat(path.c_str(), &st);
    if (result != 0) {
        error.set(errno, path);
        return false;
    }
    fillStat(st, out);
    return true;
}

// --- link resolution ---------------------------------------------------------------------

namespace {

// As the kernel's own limit on links followed in one lookup.
constexpr int kMaxLinks = 40;

// An absolute link text as a path relative to the search folder, when it starts with one
// of the folder's absolute spellings; false when it leads elsewhere.
bool relativeToRoot(std::string_view text, std::span<const std::string> spellings,
                    std::string &relative)
{
    for (const std::string &spelling : spellings) {
        if (spelling.empty() || !pathIsInside(text, spelling))
            continue;
        text.remove_prefix(std::min(text.size(), spelling.size()));
        while (text.starts_with('/'))
            text.remove_prefix(1);
        relative.assign(text);
        return true;
    }
    return false;
}

// readlinkat into `text`; false with errno set.
bool readLinkAt(int folder, const char *name, std::string &text)
{
    text.resize(256);
    for (;;) {
        const ssize_t n = ::readlinkat(folder, name, text.data(), text.size());
        if (n < 0)
            return false;
        if (std::size_t(n) < text.size()) {
            text.resize(std::size_t(n));
            return true;
        }
        if (text.size() >= PATH_MAX) {
            errno = ENAMETOOLONG;
            return false;
        }
        text.resize(text.size() * 2);
    }
}

// What an errno met on the way means: the way leads nowhere inside the folder (out of it,
// into a loop, to nothing), or a real failure to report.
Resolved outcomeOf(int errorCode)
{
    switch (errorCode) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
        return Resolved::Nothing;
    case EXDEV: // RESOLVE_BENEATH: the way left the search folder
        return Resolved::Outside;
    default:
        return Resolved::Failed;
    }
}

Resolved failedWith(int errorCode, const Folder &root, std::string_view path, FsError &error)
{
    const Resolved outcome = outcomeOf(errorCode);
    if (outcome == Resolved::Failed)
        error.set(errorCode, root.childPath(path));
    return outcome;
}

// The entry was found in the folder `at` (an O_PATH descriptor, owned): opens that folder
// for real use (temporary files, syncs) without following anything, and hands it over.
Resolved found(int at, std::string folderPath, std::string_view last, const struct stat &st,
               const Folder &root, std::string_view path, Folder &folder, std::string &name,
               FileStat &stat, FsError &error)
{
    if (S_ISDIR(st.st_mode)) {
        ::close(at);
        return Resolved::Nothing; // a folder: the walk never goes into one through a link
    }
    const int fd
        = retryOnSignal([&] { return ::openat(at, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    const int failure = errno;
    ::close(at);
    if (fd < 0)
        return failedWith(failure, root, path, error);
    folder.adopt(fd, std::move(folderPath));
    name.assign(last);
    fillStat(st, stat);
    return Resolved::Entry;
}

std::deque<std::string> componentsOf(std::string_view path)
{
    std::deque<std::string> parts;
    std::size_t at = 0;
    while (at < path.size()) {
        std::size_t next = path.find('/', at);
        if (next == std::string_view::npos)
            next = path.size();
        if (next > at)
            parts.emplace_back(path.substr(at, next - at));
        at = next + 1;
    }
    // "name/" names a folder: it can never be the file.
    if (path.ends_with('/'))
        parts.emplace_back(".");
    return parts;
}

// One component at a time, each opened relative to the folder before it with O_NOFOLLOW;
// a link is read and its text put in its place; ".." goes back to the folder below in the
// chain held, never above the search folder.
Resolved resolveByComponents(const Folder &root, std::string_view path,
                             std::span<const std::string> spellings, Folder &folder,
                             std::string &name, FileStat &stat, FsError &error)
{
    std::vector<int> chain; // O_PATH descriptors of the folders below the search folder
    std::vector<std::string> names;
    struct Closer
    {
        std::vector<int> &fds;
        ~Closer()
        {
            for (int fd : fds)
                ::close(fd);
        }
    } closer { chain };
    auto top = [&] { return chain.empty() ? root.fd() : chain.back(); };
    auto up = [&] {
        ::close(chain.back());
        chain.pop_back();
        names.pop_back();
    };

    std::deque<std::string> parts = componentsOf(path);
    int links = 0;
    int retries = 0;
    std::string text;
    std::string relative;
    while (!parts.empty()) {
        const std::string part = std::move(parts.front());
        parts.pop_front();
        const bool last = parts.empty();
        if (part == "." || part == "..") {
            if (part == "..") {
                if (chain.empty())
                    return Resolved::Outside; // above the search folder
                up();
            }
            if (last)
                return Resolved::Nothing; // a folder
            continue;
        }
        struct stat st;
        if (::fstatat(top(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return failedWith(errno, root, path, error);
        if (S_ISLNK(st.st_mode)) {
            if (++links > kMaxLinks)
                return Resolved::Nothing;
            if (!readLinkAt(top(), part.c_str(), text))
                return failedWith(errno, root, path, error);
            if (text.starts_with('/')) {
                if (!relativeToRoot(text, spellings, relative))
                    return Resolved::Outside;
                while (!chain.empty())
                    up();
                text = relative;
            }
            std::deque<std::string> more = componentsOf(text);
            if (more.empty())
                more.emplace_back("."); // the link leads to the folder it starts from
            parts.insert(parts.begin(), more.begin(), more.end());
            continue;
        }
        if (last) {
            const int at = ::fcntl(top(), F_DUPFD_CLOEXEC, 0);
            if (at < 0)
                return failedWith(errno, root, path, error);
            std::string folderPath = root.path();
            for (const std::string &step : names) {
                if (folderPath.empty() || folderPath.back() != '/')
                    folderPath += '/';
                folderPath += step;
            }
            return found(at, std::move(folderPath), part, st, root, path, folder, name, stat,
                         error);
        }
        if (!S_ISDIR(st.st_mode))
            return Resolved::Nothing;
        const int fd = retryOnSignal([&] {
            return ::openat(top(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        });
        if (fd < 0) {
            // Swapped for a link or a file since it was looked at: look again, a few times.
            if ((errno == ELOOP || errno == ENOTDIR) && ++retries <= kMaxLinks) {
                parts.push_front(part);
                continue;
            }
            return failedWith(errno, root, path, error);
        }
        chain.push_back(fd);
        names.push_back(part);
    }
    return Resolved::Nothing; // ended on the search folder itself
}

// The path of an open folder, for messages only: nothing is ever reached through it.
std::string pathForMessages(int fd, const Folder &root, std::string_view relative)
{
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    std::string text;
    if (readLinkAt(AT_FDCWD, link.c_str(), text) && text.starts_with('/'))
        return text;
    return relative == "." ? root.path() : root.childPath(relative);
}

} // namespace

Resolved resolveBeneath(const Folder &root, std::string_view path,
                        std::span<const std::string> rootSpellings, Folder &folder,
                        std::string &name, FileStat &stat, FsError &error)
{
    // The kernel walks all but the last component, beneath the search folder, following
    // the links on the way only while they stay in it; the last component is looked at
    // here, so that a link there is read and its text followed the same way.
    std::string way(path);
    std::string text;
    for (int links = 0; links <= kMaxLinks; ++links) {
        if (way.empty() || way.ends_with('/'))
            return Resolved::Nothing; // a folder
        const std::size_t slash = way.rfind('/');
        const std::string dir
            = slash == std::string::npos ? std::string(".") : way.substr(0, slash);
        const std::string last = slash == std::string::npos ? way : way.substr(slash + 1);
        if (last == "." || last == "..")
            return Resolved::Nothing;

        open_how how {};
        how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
        const int at = int(sysCall(FaultOp::Resolve, [&] {
            return ::syscall(SYS_openat2, root.fd(), dir.c_str(), &how, sizeof how);
        }));
        if (at < 0) {
            // No openat2 (an older kernel, or a sandbox that filters it), or a rename
            // elsewhere on the system made it give up: the same walk, one step at a time.
            if (errno == ENOSYS || errno == EPERM || errno == EINVAL || errno == E2BIG
                || errno == EAGAIN)
                return resolveByComponents(root, way, rootSpellings, folder, name, stat, error);
            return failedWith(errno, root, path, error);
        }
        struct stat st;
        if (::fstatat(at, last.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            const int failure = errno;
            ::close(at);
            return failedWith(failure, root, path, error);
        }
        if (!S_ISLNK(st.st_mode))
            return found(at, pathForMessages(at, root, dir), last, st, root, path, folder, name,
                         stat, error);
        const bool read = readLinkAt(at, last.c_str(), text);
        const int failure = errno;
        ::close(at);
        if (!read)
            return failedWith(failure, root, path, error);
        if (text.starts_with('/')) {
            if (!relativeToRoot(text, rootSpellings, way))
                return Resolved::Outside;
        } else {
            way = dir == "." ? text : dir + '/' + text;
        }
    }
    return Resolved::Nothing; // too many links
}

bool realPath(const std::string &path, std::string &resolved, FsError &error)
{
    char *result = ::realpath(path.c_str(), nullptr);
    if (!result) {
        error.set(errno, path);
        return false;
    }
    resolved.assign(result);
    std::free(result);
    return true;
}

bool pathIsInside(std::string_view path, std::string_view root)
{
    while (root.size() > 1 && root.back() == '/')
        root.remove_suffix(1);
    if (path.substr(0, root.size()) != root)
        return false;
    if (path.size() == root.size())
        return true;
    return root == "/" || path[root.size()] == '/';
}

bool syncFolder(const Folder &folder, FsError &error)
{
    if (!syncFd(folder.fd())) {
        error.set(errno, folder.path());
        return false;
    }
    return true;
}

bool syncFileSystem(const Folder &folder, FsError &error)
{
    // No fault point here: a caller confirms each file it covered (SafeRewrite::markDurable),
    // and faults are injected there, file by file, as with fsync.
    if (::syncfs(folder.fd()) != 0) {
        error.set(errno, folder.path());
        return false;
    }
    return true;
}

std::size_t raiseOpenFileLimit()
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 1024;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    return limit.rlim_cur == RLIM_INFINITY ? SIZE_MAX : std::size_t(limit.rlim_cur);
}

bool addressSpaceFor(std::size_t bytes)
{
    void *room
        = ::mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (room == MAP_FAILED)
        return false;
    ::munmap(room, bytes);
    return true;
}

std::size_t openDescriptorCount()
{
    // Our own entries in /proc/self/fd, less the descriptor that lists them.
    const int dir
        = retryOnSignal([] { return ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (dir >= 0) {
        alignas(Dirent64) char buffer[4096];
        std::size_t count = 0;
        long got;
        while ((got = ::getdents64(dir, buffer, sizeof buffer)) > 0) {
            for (long pos = 0; pos < got;) {
                const auto *d = reinterpret_cast<const Dirent64 *>(buffer + pos);
                pos += d->d_reclen;
                if (d->d_name[0] != '.')
                    ++count;
            }
        }
        ::close(dir);
        if (got == 0 && count > 0)
            return count - 1;
    }
    // Without /proc: ask each low number whether it is open.
    const std::size_t limit = std::min<std::size_t>(raiseOpenFileLimit(), 1 << 16);
    std::size_t count = 0;
    for (std::size_t fd = 0; fd < limit; ++fd) {
        if (::fcntl(int(fd), F_GETFD) >= 0)
            ++count;
    }
    return count;
}

const char *pseudoFileSystemName(int fd)
{
    struct statfs facts;
    if (::fstatfs(fd, &facts) != 0)
        return nullptr; // the read that follows reports what is wrong
    // devtmpfs reports itself as tmpfs and cannot be told apart; its devices are never
    // opened anyway (not regular files).
    switch (static_cast<unsigned long>(facts.f_type) & 0xffffffffUL) {
    case PROC_SUPER_MAGIC:
        return "proc";
    case SYSFS_MAGIC:
        return "sysfs";
    case DEBUGFS_MAGIC:
        return "debugfs";
    case TRACEFS_MAGIC:
        return "tracefs";
    case CGROUP_SUPER_MAGIC:
        return "cgroup";
    case CGROUP2_SUPER_MAGIC:
        return "cgroup2";
    case SECURITYFS_MAGIC:
        return "securityfs";
    case SELINUX_MAGIC:
        return "selinuxfs";
    case SMACK_MAGIC:
        return "smackfs";
    case DEVPTS_SUPER_MAGIC:
        return "devpts";
    case PSTOREFS_MAGIC:
        return "pstore";
    case EFIVARFS_MAGIC:
        return "efivarfs";
    case BPF_FS_MAGIC:
        return "bpf";
    case BINFMTFS_MAGIC:
        return "binfmt_misc";
    case NSFS_MAGIC:
        return "nsfs";
    case 0x62656570UL:
        return "configfs";
    case 0x65735543UL:
        return "fusectl";
    case 0x19800202UL:
        return "mqueue";
    case 0x67596969UL:
        return "rpc_pipefs";
    case 0x6e667364UL:
        return "nfsd";
    default:
        return nullptr;
    }
}

// --- FileReader ------------------------------------------------------------------------------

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
        ::madvise(block, capacity, MADV_HUGEPAGE); // a hint: without it, small pages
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
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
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
    const int fd = sysCall(FaultOp::OpenRead, [&] { return ::openat(folder.fd(), name, flags); });
    if (fd < 0) {
        error.set(errno, folder.childPath(name));
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        error.set(errno, folder.childPath(name));
        ::close(fd);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error.refuse(folder.childPath(name), "not a regular file");
        ::close(fd);
        return false;
    }
    // Looked at once per file system met, not per file: the files of a run lie on a few.
    if (st.st_dev != m_realDev) {
        if (const char *pseudo = pseudoFileSystemName(fd)) {
            error.refuse(folder.childPath(name),
                         std::string("not read: it lies on a ") + pseudo
                             + " file system (kernel state, not a file)");
            ::close(fd);
            return false;
        }
        m_realDev = st.st_dev;
    }
    m_fd = fd;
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
