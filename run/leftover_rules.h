#pragma once

// What runs cut short left in a folder: temporary files that were never put in place, and
// safety copies of files that were being rewritten in place. Decided on a folder's listing;
// each answer is a failure for the walk to report (none: `failed()` is false), never
// reported here.

#include "platform/file_system.h"
#include "run/file_id.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orvane {

class LeftoverRules
{
public:
    // When the run started, by the clock file systems stamp files with: a temporary file
    // changed since may be this run's own, or another's under way.
    void setStart(std::int64_t sec, std::int64_t nsec)
    {
        m_startSec = sec;
        m_startNsec = nsec;
    }

    // The entries of the listing that are safety copies (".<name>.orvane-XXXXXXXX.orig").
    static void findSafetyCopies(const platform::FolderListing &listing,
                                 std::vector<std::size_t> &copies);
    // The entry among `copies` that is the safety copy of `name`, or SIZE_MAX.
    static std::size_t safetyCopyOf(const platform::FolderListing &listing,
                                    const std::vector<std::size_t> &copies, std::string_view name);

    // The leftover `entry` of the folder's listing, seen at `path`: a safety copy is told at
    // its file when that is in the folder, else at itself; a temporary file only when it is
    // older than the run.
    platform::FsError leftover(const platform::Folder &folder,
                               const platform::FolderListing &listing, std::size_t entry,
                               const std::string &path) const;
    // The file `name` at `path` (reached through a link: `viaLink`) has the safety copy `copy`
    // beside it in `copyFolder`: not touched, and how to restore it.
    static platform::FsError guarded(const std::string &path, const platform::Folder &copyFolder,
                                     std::string_view copy, std::string_view name, bool viaLink);

    // Notes each file of the listing with several names that one of `copies` guards: the copy
    // guards the file, so no other name of it is rewritten either.
    void noteGuards(const platform::Folder &folder, const platform::FolderListing &listing,
                    const std::vector<std::size_t> &copies);
    // The failure for `path` when it is another name of a file noted as guarded.
    platform::FsError otherNameOfGuarded(const FileId &id, const std::string &path) const;

private:
    std::int64_t m_startSec = 0;
    std::int64_t m_startNsec = 0;
    // Guarded files with several names: the name beside the copy, and the copy.
    std::unordered_map<FileId, std::pair<std::string, std::string>, FileIdHash> m_guarded;
};

} // namespace orvane
