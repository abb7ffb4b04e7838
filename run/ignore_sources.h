#pragma once

// Where ignore rules come from outside the folders the walk holds: the folders above the search
// folder, read by path before the walk holds a descriptor, and the user's git configuration
// (core.excludesFile). Each file is read whole, never through a link at its last component,
// never waiting on a FIFO, and no larger than 64 MiB.

#include "run/ignore_rules.h"

#include <optional>
#include <string>

namespace orvane {

// A small regular file's content; none when it is absent, not a regular file or too large.
std::optional<std::string> readRegularFile(const std::string &path);
// The value of core.excludesFile in the text of one git config file, if it sets it.
std::optional<std::string> configExcludesFile(std::string_view config);
// The global excludes file's content, found as git finds it.
std::optional<std::string> readGlobalExcludes(const IgnoreEnvironment &env);
// A folder path with no trailing slash, "." parts and doubled slashes, ".." taken back; the
// root is "".
std::string normalizedFolder(const std::string &path);
// The info/exclude of the repository a ".git" file in `folder` points to.
std::optional<std::string> infoExcludeThroughGitFile(const std::string &folder);
// The ignore files of a folder above the search folder, read by path.
IgnoreFolderFiles readFolderFilesByPath(const std::string &folder);

} // namespace orvane
