#include "platform/rewrite_names.h"

#include "platform/file_system.h"
#include "platform/sys_call.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>

namespace orvane::platform {

namespace {

// The side names keep a readable part of the original's name, so a file left behind by a
// crash shows what it belongs to; NAME_MAX is 255 bytes.
constexpr std::size_t kNameKept = 200;
constexpr int kNameTries = 100;

std::string uniqueSuffix()
{
    static std::atomic<std::uint64_t> counter { 0 };
    static const std::uint64_t seed
        = std::uint64_t(::getpid()) * 0x9E3779B97F4A7C15ull ^ std::uint64_t(std::time(nullptr));
    std::uint64_t x
        = seed + counter.fetch_add(1, std::memory_order_relaxed) * 0xBF58476D1CE4E5B9ull;
    x ^= x >> 31;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 29;
    static const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string s(8, 'x');
    for (char &c : s) {
        c = digits[x % 36];
        x /= 36;
    }
    return s;
}

std::string sideName(std::string_view original, std::string_view kind)
{
    std::string name = ".";
    name.append(original.substr(0, kNameKept));
    name.append(".orvane-");
    name.append(uniqueSuffix());
    name.append(kind);
    return name;
}

bool isSuffixChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Reads "<digits>" up to `stop` from the front of `text`.
bool takeNumber(std::string_view &text, char stop, std::uint64_t &value)
{
    const std::size_t end = text.find(stop);
    if (end == 0 || end == std::string_view::npos || end > 20)
        return false;
    value = 0;
    for (char c : text.substr(0, end)) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + std::uint64_t(c - '0');
    }
    text.remove_prefix(end + 1);
    return true;
}

int makeFolders(const std::string &path)
{
    // Each missing component in turn, private to the user: the copies hold their text.
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (retryOnSignal([&] { return ::mkdir(part.c_str(), 0700); }) != 0 && errno != EEXIST)
            return -1;
        if (slash == std::string::npos)
            return 0;
    }
}

} // namespace

bool isRewriteLeftoverName(std::string_view name)
{
    // Exactly what sideName() makes: "." + part of the original (never empty) + ".orvane-"
    // + 8 characters of uniqueSuffix() + ".tmp" or ".orig".
    constexpr std::string_view kMark = ".orvane-";
    constexpr std::size_t kSuffix = 8;
    if (name.ends_with(".tmp"))
        name.remove_suffix(4);
    else if (name.ends_with(".orig"))
        name.remove_suffix(5);
    else
        return false;
    if (name.size() < 2 + kMark.size() + kSuffix || name.front() != '.')
        return false;
    const std::string_view suffix = name.substr(name.size() - kSuffix);
    if (!std::all_of(suffix.begin(), suffix.end(), isSuffixChar))
        return false;
    name.remove_suffix(kSuffix);
    return name.ends_with(kMark);
}

bool isSafetyCopyName(std::string_view name)
{
    return name.ends_with(".orig") && isRewriteLeftoverName(name);
}

bool safetyCopyBelongsTo(std::string_view copy, std::string_view name)
{
    constexpr std::size_t kCopyTail = std::string_view(".orvane-").size() + 8 + 5;
    const std::string_view kept = copy.substr(1, copy.size() - 1 - kCopyTail);
    return name == kept || (kept.size() >= kNameKept && name.starts_with(kept));
}

UniqueFd createSideFile(const Folder &folder, std::string_view original, std::string_view kind,
                        std::string &name, FsError &error)
{
    for (int attempt = 0; attempt < kNameTries; ++attempt) {
        name = sideName(original, kind);
        UniqueFd fd(sysCall(FaultOp::OpenWrite, [&] {
            return ::openat(folder.fd(), name.c_str(),
                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        }));
        if (fd)
            return fd;
        if (errno != EEXIST)
            break;
    }
    error.set(errno, folder.childPath(name));
    return UniqueFd();
}

UniqueFd createUnnamedIn(int folderFd)
{
    return UniqueFd(sysCall(FaultOp::OpenWrite, [&] {
        return ::openat(folderFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    }));
}

bool linkUnnamed(int fd, int folderFd, const std::string &name, FsError &error)
{
    // Through /proc: linkat's AT_EMPTY_PATH needs a capability the user may not have.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (retryOnSignal([&] {
            return ::linkat(AT_FDCWD, self.c_str(), folderFd, name.c_str(), AT_SYMLINK_FOLLOW);
        })
        == 0)
        return true;
    error.set(errno, name);
    return false;
}

bool linkUnnamedSide(int fd, const Folder &folder, std::string_view original, std::string_view kind,
                     std::string &name, FsError &error)
{
    for (int attempt = 0; attempt < kNameTries; ++attempt) {
        name = sideName(original, kind);
        if (linkUnnamed(fd, folder.fd(), name, error))
            return true;
        if (error.code != EEXIST)
            break;
    }
    error.path = folder.childPath(name);
    name.clear();
    return false;
}

namespace {

// A folder or copy of the state folder is trusted only when it is the user's own and nobody
// else may write in it: a copy planted there by someone else must not keep a file from being
// rewritten, nor be offered as the file's old content.
bool ownedByUser(const struct stat &st)
{
    return st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool ownFolder(const char *path)
{
    struct stat st;
    return path && path[0] == '/' && retryOnSignal([&] { return ::stat(path, &st); }) == 0
        && S_ISDIR(st.st_mode) && ownedByUser(st);
}

// The user's home: $HOME when it is a folder of the user's own (`sudo` often leaves another
// user's), else the effective user's home from the password database.
std::string homeFolder()
{
    const char *home = std::getenv("HOME");
    if (ownFolder(home))
        return home;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buffer(size > 0 ? std::size_t(size) : 16384, '\0');
    passwd entry {};
    passwd *found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found
        && ownFolder(found->pw_dir))
        return found->pw_dir;
    return std::string();
}

} // namespace

std::string stateFolderPath()
{
    // Read each time: the environment is the user's, and a process may change user.
    const char *state = std::getenv("XDG_STATE_HOME");
    if (ownFolder(state))
        return std::string(state) + "/orvane-replace";
    const std::string home = homeFolder();
    if (home.empty())
        return std::string();
    return home + "/.local/state/orvane-replace";
}

std::string stateFolderText()
{
    const std::string path = stateFolderPath();
    return path.empty() ? std::string("the state folder (no home folder of this user is known)")
                        : path;
}

UniqueFd openStateFolder(FsError &error)
{
    const std::string path = stateFolderPath();
    if (path.empty()) {
        error.set(ENOENT, stateFolderText());
        return UniqueFd();
    }
    // The last component is not followed: a link to someone else's folder is not ours.
    const auto open = [&] {
        return retryOnSignal(
            [&] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
    };
    UniqueFd fd(open());
    // Missing parts are made below a home or state folder the user owns (checked above).
    if (!fd && errno == ENOENT && makeFolders(path) == 0)
        fd.reset(open());
    if (!fd) {
        error.set(errno, path);
        return fd;
    }
    struct stat st;
    if (retryOnSignal([&] { return ::fstat(fd.get(), &st); }) != 0 || !ownedByUser(st)) {
        error.set(EACCES, path);
        return UniqueFd();
    }
    return fd;
}

std::string stateCopyName(std::uint64_t dev, std::uint64_t ino, std::string_view name)
{
    std::string copy = std::to_string(dev);
    copy.push_back('-');
    copy.append(std::to_string(ino));
    copy.push_back('-');
    copy.append(name.substr(0, kNameKept));
    copy.append(".orig");
    return copy;
}

namespace {

constexpr const char *kCopyOf = "user.orvane-replace.of";

// "<dev> <ino> <birth sec> <birth nsec>" of an open file; the birth time is 0 0 where the
// file system does not keep one.
std::string identityOf(int fd)
{
    struct statx sx
    {
    };
    if (retryOnSignal([&] { return ::statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &sx); })
        != 0)
        return std::string();
    const std::uint64_t dev = ::makedev(sx.stx_dev_major, sx.stx_dev_minor);
    const bool born = (sx.stx_mask & STATX_BTIME) != 0;
    return std::to_string(dev) + ' ' + std::to_string(sx.stx_ino) + ' '
        + std::to_string(born ? sx.stx_btime.tv_sec : 0) + ' '
        + std::to_string(born ? sx.stx_btime.tv_nsec : 0);
}

} // namespace

void markStateCopy(int copy, int original)
{
    // Best effort: a copy without the mark is taken for the file's, as before.
    const std::string identity = identityOf(original);
    if (!identity.empty())
        retryOnSignal(
            [&] { return ::fsetxattr(copy, kCopyOf, identity.data(), identity.size(), 0); });
}

bool isMarkedCopy(int fd)
{
    return retryOnSignal([&] { return ::fgetxattr(fd, kCopyOf, nullptr, 0); }) >= 0;
}

UniqueFd createUnnamedStateFile(FsError &error)
{
    const UniqueFd state = openStateFolder(error);
    if (!state)
        return UniqueFd();
    UniqueFd fd(sysCall(FaultOp::OpenWrite, [&] {
        return ::openat(state.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    }));
    if (!fd)
        error.set(errno, stateFolderPath());
    return fd;
}

namespace {

std::string guardName(std::uint64_t dev, std::uint64_t ino, std::string_view name)
{
    std::string guard = stateCopyName(dev, ino, name);
    guard.resize(guard.size() - 5); // ".orig"
    return guard + ".guard";
}

} // namespace

bool noteGuard(std::uint64_t dev, std::uint64_t ino, std::string_view name,
               const std::string &copyPath)
{
    FsError unused; // best effort: the copy beside the file guards it anyway
    const UniqueFd state = openStateFolder(unused);
    if (!state)
        return false;
    const int folder = state.get();
    const std::string guard = guardName(dev, ino, name);
    const UniqueFd note(retryOnSignal([&] {
        return ::openat(folder, guard.c_str(),
                        O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    }));
    const int fd = note.get();
    // Best effort, and no fault point: without it the copy still guards the name beside it.
    // Only its name is made durable: a note a power cut left empty names no copy, and is
    // passed over like a stale one.
    bool made = fd >= 0
        && retryOnSignal([&] { return ::write(fd, copyPath.data(), copyPath.size()); })
            == ssize_t(copyPath.size())
        && retryOnSignal([&] { return ::fsync(folder); }) == 0;
    if (!made)
        retryOnSignal([&] { return ::unlinkat(folder, guard.c_str(), 0); });
    return made;
}

void dropGuard(std::uint64_t dev, std::uint64_t ino, std::string_view name)
{
    FsError unused;
    const UniqueFd folder = openStateFolder(unused);
    if (!folder)
        return;
    // Not synced: a note that outlives its copy is stale, and passed over (findStateCopy).
    retryOnSignal([&] { return ::unlinkat(folder.get(), guardName(dev, ino, name).c_str(), 0); });
}

bool findStateCopy(std::uint64_t dev, std::uint64_t ino, int file, std::string &copyPath)
{
    const std::string path = stateFolderPath();
    if (path.empty())
        return false;
    // The folder is listed again only when it changed: one stat per file in the usual case.
    static std::mutex mutex;
    static std::string listedPath;
    static struct timespec listedAt
    {
        - 1, 0
    };
    static ino_t listedIno = 0;
    static bool settled = false;
    static std::map<std::pair<std::uint64_t, std::uint64_t>, std::string> copies;

    struct stat st;
    if (retryOnSignal([&] { return ::lstat(path.c_str(), &st); }) != 0 || !S_ISDIR(st.st_mode)
        || !ownedByUser(st))
        return false; // no folder, or not ours: no copies of ours
    std::lock_guard lock(mutex);
    // Folder times move in clock ticks: a change within the tick of the listing would leave
    // the time as it was, so a listing is trusted only once the folder has been still for a
    // second.
    if (!settled || path != listedPath || st.st_ino != listedIno
        || st.st_mtim.tv_sec != listedAt.tv_sec || st.st_mtim.tv_nsec != listedAt.tv_nsec) {
        copies.clear();
        DIR *dir = ::opendir(path.c_str());
        if (!dir) {
            settled = false;
            return false;
        }
        while (const dirent *entry = ::readdir(dir)) {
            std::string_view name = entry->d_name;
            if (!name.ends_with(".orig") && !name.ends_with(".guard"))
                continue;
            std::uint64_t copyDev = 0, copyIno = 0;
            if (takeNumber(name, '-', copyDev) && takeNumber(name, '-', copyIno))
                copies.emplace(std::make_pair(copyDev, copyIno), entry->d_name);
        }
        ::closedir(dir);
        listedPath = path;
        listedIno = st.st_ino;
        listedAt = st.st_mtim;
        struct timespec now;
        ::clock_gettime(CLOCK_REALTIME, &now);
        settled = now.tv_sec > listedAt.tv_sec + 1;
    }
    const auto found = copies.find({ dev, ino });
    if (found == copies.end())
        return false;
    // Ours, and of this very file: a copy someone else could write, or one whose mark names
    // another file that had this inode number before, is not.
    std::string candidate = path + "/" + found->second;
    if (candidate.ends_with(".guard")) {
        // A note naming a copy beside another name of the file: that copy is the one.
        const UniqueFd held(retryOnSignal([&] {
            return ::open(candidate.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        }));
        if (!held)
            return false;
        const int note = held.get();
        struct stat noteStat;
        char text[4096];
        const ssize_t size
            = retryOnSignal([&] { return ::fstat(note, &noteStat); }) == 0 && ownedByUser(noteStat)
            ? retryOnSignal([&] { return ::read(note, text, sizeof text); })
            : -1;
        if (size <= 0 || size == ssize_t(sizeof text))
            return false;
        candidate.assign(text, std::size_t(size));
    }
    const UniqueFd opened(retryOnSignal(
        [&] { return ::open(candidate.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); }));
    if (!opened)
        return false; // gone: a stale note
    const int copy = opened.get();
    struct stat copyStat;
    bool ours = retryOnSignal([&] { return ::fstat(copy, &copyStat); }) == 0
        && S_ISREG(copyStat.st_mode) && ownedByUser(copyStat);
    if (ours) {
        char mark[128];
        const ssize_t size
            = retryOnSignal([&] { return ::fgetxattr(copy, kCopyOf, mark, sizeof mark); });
        if (size >= 0 && file >= 0)
            ours = std::string_view(mark, std::size_t(size)) == identityOf(file);
        else if (found->second.ends_with(".guard"))
            ours = false; // a copy beside a file always has its mark
    }
    if (!ours)
        return false;
    copyPath = candidate;
    return true;
}

} // namespace orvane::platform
