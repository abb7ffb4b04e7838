// Following a path and its links beneath the search folder (resolveBeneath), and the
// path tests that go with it.

#include "platform/file_system.h"

#include "platform/fault_point.h"
#include "platform/stat_facts.h"
#include "platform/sys_call.h"
#include "platform/unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace orvane::platform {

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
        const ssize_t n
            = retryOnSignal([&] { return ::readlinkat(folder, name, text.data(), text.size()); });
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
Resolved found(UniqueFd at, std::string folderPath, std::string_view last, const struct stat &st,
               const Folder &root, std::string_view path, Folder &folder, std::string &name,
               FileStat &stat, FsError &error)
{
    if (S_ISDIR(st.st_mode))
        return Resolved::Nothing; // a folder: the walk never goes into one through a link
    const int fd = retryOnSignal(
        [&] { return ::openat(at.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (fd < 0)
        return failedWith(errno, root, path, error);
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
    std::vector<UniqueFd> chain; // O_PATH descriptors of the folders below the search folder
    std::vector<std::string> names;
    auto top = [&] { return chain.empty() ? root.fd() : chain.back().get(); };
    auto up = [&] {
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
        if (retryOnSignal([&] { return ::fstatat(top(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW); })
            != 0)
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
            UniqueFd at(retryOnSignal([&] { return ::fcntl(top(), F_DUPFD_CLOEXEC, 0); }));
            if (!at)
                return failedWith(errno, root, path, error);
            std::string folderPath = root.path();
            for (const std::string &step : names) {
                if (folderPath.empty() || folderPath.back() != '/')
                    folderPath += '/';
                folderPath += step;
            }
            return found(std::move(at), std::move(folderPath), part, st, root, path, folder, name,
                         stat, error);
        }
        if (!S_ISDIR(st.st_mode))
            return Resolved::Nothing;
        UniqueFd fd(retryOnSignal([&] {
            return ::openat(top(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }));
        if (!fd) {
            // Swapped for a link or a file since it was looked at: look again, a few times.
            if ((errno == ELOOP || errno == ENOTDIR) && ++retries <= kMaxLinks) {
                parts.push_front(part);
                continue;
            }
            return failedWith(errno, root, path, error);
        }
        chain.push_back(std::move(fd));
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
        UniqueFd at(int(sysCall(FaultOp::Resolve, [&] {
            return ::syscall(SYS_openat2, root.fd(), dir.c_str(), &how, sizeof how);
        })));
        if (!at) {
            // No openat2 (an older kernel, or a sandbox that filters it), or a rename
            // elsewhere on the system made it give up: the same walk, one step at a time.
            if (errno == ENOSYS || errno == EPERM || errno == EINVAL || errno == E2BIG
                || errno == EAGAIN)
                return resolveByComponents(root, way, rootSpellings, folder, name, stat, error);
            return failedWith(errno, root, path, error);
        }
        struct stat st;
        if (retryOnSignal(
                [&] { return ::fstatat(at.get(), last.c_str(), &st, AT_SYMLINK_NOFOLLOW); })
            != 0)
            return failedWith(errno, root, path, error);
        if (!S_ISLNK(st.st_mode)) {
            std::string folderPath = pathForMessages(at.get(), root, dir);
            return found(std::move(at), std::move(folderPath), last, st, root, path, folder, name,
                         stat, error);
        }
        if (!readLinkAt(at.get(), last.c_str(), text))
            return failedWith(errno, root, path, error);
        at.reset();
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

} // namespace orvane::platform
