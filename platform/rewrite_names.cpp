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
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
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

int createSideFile(const Folder &folder, std::string_view original, std::string_view kind,
                   std::string &name)
{
    for (int attempt = 0; attempt < kNameTries; ++attempt) {
        name = sideName(original, kind);
        const int fd = sysCall(FaultOp::OpenWrite, [&] {
            return ::openat(folder.fd(), name.c_str(),
                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        });
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

std::string stateFolderPath()
{
    // Read each time: the environment is the user's, and a process may change user.
    const char *state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/')
        return std::string(state) + "/orvane-replace";
    const char *home = std::getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/.local/state/orvane-replace";
    return std::string();
}

int openStateFolder()
{
    const std::string path = stateFolderPath();
    if (path.empty()) {
        errno = ENOENT;
        return -1;
    }
    const auto open = [&] {
        return retryOnSignal(
            [&] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    };
    int fd = open();
    if (fd < 0 && errno == ENOENT && makeFolders(path) == 0)
        fd = open();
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
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &sx) != 0)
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
        ::fsetxattr(copy, kCopyOf, identity.data(), identity.size(), 0);
}

int createUnnamedStateFile()
{
    const int state = openStateFolder();
    if (state < 0)
        return -1;
    const int fd = sysCall(FaultOp::OpenWrite, [&] {
        return ::openat(state, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    });
    const int failure = errno;
    ::close(state);
    errno = failure;
    return fd;
}

bool findStateCopy(std::uint64_t dev, std::uint64_t ino, std::string &copyPath)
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
    if (::stat(path.c_str(), &st) != 0)
        return false; // no folder, no copies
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
            if (!name.ends_with(".orig"))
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
    copyPath = path + "/" + found->second;
    return true;
}

} // namespace orvane::platform
