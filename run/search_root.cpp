/*
 * Makes the typed search path absolute, opens the search folder once and fills a SearchRoot with
 * its resolved path, facts, the state folder's identity and the start time. OpenSearchRoot relies
 * on AbsolutePath, and RelativePath later spells reported names from that root's path.
 */
#include "run/search_root.h"

#include "platform/rewrite_names.h"
#include "platform/sys_call.h"
#include "run/walk_levels.h"

#include <cerrno>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane {

std::string AbsolutePath(const std::string &typed)
{
    std::string joined;
    if (!typed.starts_with('/')) {
        // getcwd fails with ERANGE while the buffer is too small, so the buffer doubles until it
        // fits; any other error returns the typed path unchanged.
        std::string cwd(4096, '\0');
        while (!::getcwd(cwd.data(), cwd.size())) {
            if (errno != ERANGE)
                return typed; // opening it will fail with a clear reason
            cwd.resize(cwd.size() * 2);
        }
        joined.assign(cwd.c_str());
        joined += '/';
    }
    joined += typed;

    std::string path;
    std::size_t at = 0;
    // Splits on '/' and keeps only non-empty parts other than ".": with a working folder of
    // "/srv", "a//./b" becomes "/srv/a/b".
    while (at < joined.size()) {
        std::size_t next = joined.find('/', at);
        if (next == std::string::npos)
            next = joined.size();
        const std::string_view part(joined.data() + at, next - at);
        if (!part.empty() && part != ".") {
            path += '/';
            path += part;
        }
        at = next + 1;
    }
    // Only a path made wholly of slashes and dots leaves nothing, and that is the root folder.
    return path.empty() ? std::string("/") : path;
}

platform::FsError OpenSearchRoot(const std::string &typed, SearchRoot &root)
{
    platform::FsError error;
    root.path = AbsolutePath(typed);
    root.folder = std::make_shared<platform::Folder>();
    // Once it is open, everything is reached from its descriptor, never by a path again.
    if (!platform::realPath(root.path, root.real, error)
        || !root.folder->open(root.path, error, platform::Links::Follow)
        || !platform::statAt(*root.folder, ".", platform::Links::NoFollow, root.stat, error)
        || (error = WalkLevels::pseudoFolder(*root.folder)).failed())
        return error;
    // Without a state folder path, or when stat fails, stateFolder stays empty and the walk has
    // nothing to keep out.
    struct stat state;
    if (const std::string statePath = platform::stateFolderPath(); !statePath.empty()
        && platform::retryOnSignal([&] { return ::stat(statePath.c_str(), &state); }) == 0)
        root.stateFolder = FileId { state.st_dev, state.st_ino };
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    root.startSec = now.tv_sec;
    root.startNsec = now.tv_nsec;
    return error;
}

std::string RelativePath(std::string_view rootPath, std::string_view folderPath,
                         std::string_view name)
{
    // Every folder's path, a link target's too, is spelled from the search path as typed.
    if (folderPath.starts_with(rootPath))
        folderPath.remove_prefix(rootPath.size());
    // Strips the slash left after the root prefix: root "/srv", folder "/srv/a" and name "x" give
    // "a/x"; the root itself gives "x".
    while (folderPath.starts_with('/'))
        folderPath.remove_prefix(1);
    std::string relative(folderPath);
    if (!relative.empty())
        relative += '/';
    relative.append(name);
    return relative;
}

} // namespace orvane
