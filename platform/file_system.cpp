/*
 * Wraps the Linux calls the file layer makes on folders and files, reporting failures through
 * FsError as an errno and the path it concerns. A Folder owns a directory descriptor together with
 * the path used to name its children in messages. FolderListing reads a Folder with getdents64
 * into one reused buffer and packs the names into one character vector that its entries index.
 * Most calls are retried when a signal interrupts them, and the listing goes through the Listing
 * fault point so tests can make it fail.
 */
#include "platform/file_system.h"

#include "platform/fault_point.h"
#include "platform/stat_facts.h"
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

// One getdents64 call fills at most 64 KiB; a folder with more entries is read in several calls.
constexpr std::size_t kDentsSize = 64 * 1024;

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

// A slash is added only when the folder is empty or lacks one at its end: ("/", "a") gives "/a",
// ("/usr", "a") gives "/usr/a", and ("", "a") gives "/a".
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
    // The GNU form may return its own static text or fill buffer; either way the text is copied
    // into the returned string before buffer goes out of scope.
    return ::strerror_r(errorCode, buffer, sizeof buffer);
}

void FsError::set(int errorCode, std::string_view where)
{
    code = errorCode;
    path.assign(where);
    reason = errorText(errorCode);
}

// Code 0 marks a refusal by the program rather than a failed system call; why becomes the reason.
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

Folder::~Folder() = default;
Folder::Folder(Folder &&other) noexcept = default;
Folder &Folder::operator=(Folder &&other) noexcept = default;

// close runs first, so a failed open leaves the Folder empty. With NoFollow, a path whose last
// part is a symlink fails instead of opening the folder it points to.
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
    m_fd.reset(fd);
    m_path = path;
    return true;
}

bool Folder::duplicate(const Folder &other, FsError &error)
{
    // The old descriptor is closed only after the new one exists, so a failure leaves this Folder
    // as it was. A duplicate shares its file offset with the original.
    const int fd = retryOnSignal([&] { return ::fcntl(other.fd(), F_DUPFD_CLOEXEC, 0); });
    if (fd < 0) {
        error.set(errno, other.path());
        return false;
    }
    close();
    m_fd.reset(fd);
    m_path = other.path();
    return true;
}

bool Folder::openAt(const Folder &parent, const char *name, FsError &error)
{
    // The path is built first so that it can name the child in the error.
    std::string path = parent.childPath(name);
    const int fd = retryOnSignal([&] {
        // O_NOFOLLOW: a child that is a symlink is not entered.
        return ::openat(parent.fd(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    });
    if (fd < 0) {
        error.set(errno, path);
        return false;
    }
    close();
    m_fd.reset(fd);
    m_path = std::move(path);
    return true;
}

void Folder::adopt(int fd, std::string path)
{
    // Takes ownership of fd; reset closes any descriptor held before.
    m_fd.reset(fd);
    m_path = std::move(path);
}

void Folder::close()
{
    m_fd.reset();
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
    // A flexible array; d_reclen counts the name and its padding, so adding it to the position
    // reaches the next record.
    char d_name[];
};

FolderListing::FolderListing() = default;
FolderListing::~FolderListing() = default;

bool FolderListing::read(const Folder &folder, FsError &error)
{
    m_entries.clear();
    m_names.clear();
    // Allocated once per listing object and left uninitialised, since getdents64 writes what is
    // read.
    if (!m_dents)
        m_dents = std::make_unique_for_overwrite<char[]>(kDentsSize);
    // A descriptor keeps its position: start from the beginning for a second listing.
    if (retryOnSignal([&] { return ::lseek(folder.fd(), 0, SEEK_SET); }) < 0) {
        error.set(errno, folder.path());
        return false;
    }
    for (;;) {
        const long got = sysCall(
            FaultOp::Listing, [&] { return ::getdents64(folder.fd(), m_dents.get(), kDentsSize); });
        if (got < 0) {
            error.set(errno, folder.path());
            // Entries from earlier calls are dropped, so a failed read never leaves a partial
            // listing.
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
            // Skips "." and "..".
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
                // Some file systems leave d_type unknown; fstatat without following links keeps a
                // symlink a Symlink, and an entry removed meanwhile is left out.
                if (retryOnSignal(
                        [&] { return ::fstatat(folder.fd(), name, &st, AT_SYMLINK_NOFOLLOW); })
                    != 0)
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
            // Each name is stored with its terminating zero, so the offset kept in the entry
            // points at a C string of the recorded length.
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
    // With NoFollow, a symlink is described itself rather than its target.
    const int flags = links == Links::NoFollow ? AT_SYMLINK_NOFOLLOW : 0;
    if (retryOnSignal([&] { return ::fstatat(folder.fd(), name, &st, flags); }) != 0) {
        error.set(errno, folder.childPath(name));
        return false;
    }
    fillStat(st, out);
    return true;
}

bool statOpenFile(int fd, FileStat &out)
{
    struct stat st;
    if (retryOnSignal([&] { return ::fstat(fd, &st); }) != 0)
        return false;
    fillStat(st, out);
    return true;
}

bool statusChangedAt(const Folder &folder, const char *name, timespec &changed)
{
    struct stat st;
    // The change time of the entry itself, symlinks not followed.
    if (retryOnSignal([&] { return ::fstatat(folder.fd(), name, &st, AT_SYMLINK_NOFOLLOW); }) != 0)
        return false;
    changed = st.st_ctim;
    return true;
}

bool statPath(const std::string &path, Links links, FileStat &out, FsError &error)
{
    struct stat st;
    const int result = links == Links::NoFollow
        ? retryOnSignal([&] { return ::lstat(path.c_str(), &st); })
        : retryOnSignal([&] { return ::stat(path.c_str(), &st); });
    if (result != 0) {
        error.set(errno, path);
        return false;
    }
    fillStat(st, out);
    return true;
}

bool syncFolder(const Folder &folder, FsError &error)
{
    // The folder is synced through its descriptor; errno from syncFd goes into error with the
    // folder's path.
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
    if (retryOnSignal([&] { return ::syncfs(folder.fd()); }) != 0) {
        error.set(errno, folder.path());
        return false;
    }
    return true;
}

std::size_t raiseOpenFileLimit()
{
    rlimit limit {};
    // 1024 is returned when the limit cannot be read.
    if (retryOnSignal([&] { return ::getrlimit(RLIMIT_NOFILE, &limit); }) != 0)
        return 1024;
    // The soft limit is raised to the hard one; the limit in effect is returned, and an unlimited
    // one as SIZE_MAX.
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (retryOnSignal([&] { return ::setrlimit(RLIMIT_NOFILE, &raised); }) == 0)
            limit = raised;
    }
    return limit.rlim_cur == RLIM_INFINITY ? SIZE_MAX : std::size_t(limit.rlim_cur);
}

bool addressSpaceFor(std::size_t bytes)
{
    // Reserves the range with no access and no backing memory, then frees it: true means that many
    // bytes of address space fit at that moment.
    void *room
        = ::mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (room == MAP_FAILED)
        return false;
    retryOnSignal([&] { return ::munmap(room, bytes); });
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
        while ((got = retryOnSignal([&] { return ::getdents64(dir, buffer, sizeof buffer); }))
               > 0) {
            for (long pos = 0; pos < got;) {
                const auto *d = reinterpret_cast<const Dirent64 *>(buffer + pos);
                pos += d->d_reclen;
                // Skips "." and ".."; the other names are descriptor numbers.
                if (d->d_name[0] != '.')
                    ++count;
            }
        }
        closeFd(dir);
        // Only a complete listing is trusted. The count includes the descriptor doing the listing,
        // hence the minus one: stdin, stdout, stderr and dir make 4, and 3 is returned.
        if (got == 0 && count > 0)
            return count - 1;
    }
    // Without /proc: ask each low number whether it is open.
    const std::size_t limit = std::min<std::size_t>(raiseOpenFileLimit(), 1 << 16);
    std::size_t count = 0;
    for (std::size_t fd = 0; fd < limit; ++fd) {
        if (retryOnSignal([&] { return ::fcntl(int(fd), F_GETFD); }) >= 0)
            ++count;
    }
    return count;
}

const char *pseudoFileSystemName(int fd)
{
    struct statfs facts;
    if (retryOnSignal([&] { return ::fstatfs(fd, &facts); }) != 0)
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
        // A file system not named here, which is read as any other.
        return nullptr;
    }
}

} // namespace orvane::platform
