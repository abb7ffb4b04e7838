#pragma once

// The folders the walk holds open from the search folder down to where it is: per depth the
// folder, its listing, its ignore rules and the subfolder being walked. Within the budget's
// depth share the oldest levels are closed on the way down and reopened on the way back,
// each checked to be the very folder it was. Whether a subfolder may be entered at all is
// decided here, once, for the walk and for the folders listed ahead of it.

#include "platform/file_system.h"
#include "run/file_id.h"
#include "run/ignore_rules.h"
#include "run/walk_scope.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orvane {

class WalkLevels
{
public:
    explicit WalkLevels(const RunSettings &settings);

    WalkScope &scope() { return m_scope; }
    const WalkScope &scope() const { return m_scope; }
    // From the search folder (`rootId`): at most `depthShare` levels below it held open;
    // `stateFolder`, the program's own, is never entered.
    void begin(const FileId &rootId, std::size_t depthShare, std::optional<FileId> stateFolder);
    void end();

    // The walk enters `folder`, reached as `id` (depth 0: the search folder). Levels beyond
    // the share above it are closed.
    void enter(std::size_t depth, std::shared_ptr<platform::Folder> folder, const FileId &id);
    // Back from `depth`: its folder is let go.
    void leave(std::size_t depth);
    // Lists the folder at `depth` and reads its ignore rules; the failure, if any.
    platform::FsError list(std::size_t depth);
    // Takes over a listing made ahead (`listing` gets the level's former one back).
    void takeListing(std::size_t depth, std::shared_ptr<platform::FolderListing> &listing,
                     IgnoreLevel::Ptr ignore);

    platform::Folder &folder(std::size_t depth) const { return *m_folderAt[depth]; }
    const std::shared_ptr<platform::Folder> &folderShare(std::size_t depth) const
    {
        return m_folderAt[depth];
    }
    const platform::FolderListing &listing(std::size_t depth) const { return *m_listings[depth]; }
    const std::shared_ptr<platform::FolderListing> &listingShare(std::size_t depth) const
    {
        return m_listings[depth];
    }
    const IgnoreLevel *ignore(std::size_t depth) const { return m_ignoreAt[depth].get(); }
    std::size_t sub(std::size_t depth) const { return m_subAt[depth]; }
    void setSub(std::size_t depth, std::size_t entry) { m_subAt[depth] = entry; }
    const FileId &id(std::size_t depth) const { return m_ancestors[depth]; }
    // True for a folder the walk's way down from the search folder passes.
    bool onTheWay(const FileId &id) const;

    // Whether the subfolder at `entry` of `listing` (the listing of `parent`, whose rules are
    // `ignore`) is entered. `above(id)`: the folder is one of those the way down already
    // passes, so entering it would loop.
    struct Subfolder
    {
        enum class Way : std::uint8_t {
            Enter,
            Skip, // the run leaves it alone (version control, ignored): `cause`, told
            Unreadable, // its facts could not be had: `error`
            OwnState, // the program's own state folder: never searched, nothing said
            Loops, // a mount that loops back: `error`
        };
        Way way = Way::Enter;
        SkipCause cause = SkipCause::IgnoredFolder;
        platform::FsError error;
        FileId id {};
    };
    Subfolder judge(const platform::Folder &parent, const platform::FolderListing &listing,
                    std::size_t entry, const IgnoreLevel *ignore,
                    const std::function<bool(const FileId &)> &above) const;
    // Opens the subfolder `name` of `parent` (identity `parentId`) judged to be entered; one
    // on another file system that is a pseudo file system is refused.
    static platform::FsError open(const platform::Folder &parent, const FileId &parentId,
                                  const char *name, const Subfolder &judged,
                                  platform::Folder &opened);
    // The search folder or a subfolder on a pseudo file system (proc, sysfs, ...): its
    // "files" are kernel state, so it is not searched.
    static platform::FsError pseudoFolder(const platform::Folder &folder);

    // Back at `depth` from a subfolder: reopens its folder if it was closed, by name from
    // the search folder one level at a time (O_NOFOLLOW), each the same folder it was. False
    // when it is not (`lost` says so, the first time): its remaining subfolders are not
    // searched.
    bool regain(std::size_t depth, platform::FsError &lost);

private:
    void holdLevels(std::size_t depth);
    void closeLevel(std::size_t depth);

    WalkScope m_scope;
    // Per depth: the open folder, its listing and ignore rules (null: none honoured), and the
    // entry of the subfolder being walked.
    std::vector<std::shared_ptr<platform::Folder>> m_folderAt;
    std::vector<std::shared_ptr<platform::FolderListing>> m_listings;
    std::vector<IgnoreLevel::Ptr> m_ignoreAt;
    std::vector<std::size_t> m_subAt;
    // Folders on the way down from the search path, so a bind mount that loops back is not
    // walked forever.
    std::vector<FileId> m_ancestors;
    // Levels from m_heldFrom to the current one (and the search folder) are open; those
    // above were closed with the identity recorded here, or lost: changed meanwhile.
    std::size_t m_heldFrom = 1;
    std::vector<FileId> m_levelIds;
    std::vector<char> m_lostAt;
    std::size_t m_depthShare = 0;
    std::optional<FileId> m_stateFolder;
};

} // namespace orvane
