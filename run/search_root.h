#pragma once

// Where a run starts: the search path made absolute, its folder opened once (the one path a
// run ever follows by name), its facts, the program's own state folder to keep out of the
// walk, and the moment the run began. And the paths the run reports, spelled from it.

#include "platform/file_system.h"
#include "run/file_id.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

struct SearchRoot
{
    std::string path; // absolute, as typed otherwise
    std::string real; // with its links resolved
    std::shared_ptr<platform::Folder> folder;
    platform::FileStat stat;
    std::optional<FileId> stateFolder; // never searched
    // The file systems' coarse clock at the start: a file made from now on is never older.
    std::int64_t startSec = 0;
    std::int64_t startNsec = 0;
};

// The typed search path made absolute, so every row and message names a full path. Only "."
// and doubled slashes are dropped: ".." is left to the kernel, which knows where links lead.
std::string AbsolutePath(const std::string &typed);

// Opens the search folder of `typed` (itself maybe a link: the user named it). Fails with
// the reason when it can't be opened or is a pseudo file system's folder.
platform::FsError OpenSearchRoot(const std::string &typed, SearchRoot &root);

// `name` in `folderPath`, relative to the search path `rootPath`, for a diff's file names.
std::string RelativePath(std::string_view rootPath, std::string_view folderPath,
                         std::string_view name);

} // namespace orvane
