#pragma once

// Follows a listed symbolic link beneath the search folder, without a path string reaching
// outside it, to the regular file it leads to. The folders targets lie in are shared by the
// links that lead into them, and held within the budget's share: past it a link is deferred,
// followed again when the walk reaches it.

#include "platform/file_system.h"
#include "run/file_id.h"

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orvane {

// Where a symbolic link of a queued folder leads: the folder that really holds its target
// (shared with the other links of that folder that lead into it, and with the pipeline's
// task) and the target's name there.
struct LinkTarget
{
    std::shared_ptr<const platform::Folder> folder;
    std::string name;
    platform::FsError error; // the way could not be followed: reported at the link
    std::string copy; // the target has a safety copy beside it: not touched
    bool queued = false; // handed to the pipeline, like a file of the folder
    bool outside = false; // leads out of the search folder: skipped, and said
    // Its folder would have taken a descriptor beyond the budget's share: followed again
    // when the walk reaches the link, and done then on the walk's own thread.
    bool deferred = false;
};

// The links of one queued folder, in listing order, and the folders their targets lie in.
struct LinkTargets
{
    std::vector<std::shared_ptr<LinkTarget>> targets;
    std::vector<std::pair<FileId, std::shared_ptr<const platform::Folder>>> folders;
    std::size_t next = 0; // the next of `targets` the walk's visit meets
    void clear()
    {
        targets.clear();
        folders.clear();
        next = 0;
    }
};

class LinkFollower
{
public:
    // `root`: the search folder, and `rootSpellings` its absolute paths (as typed, and with
    // links resolved): an absolute link text starting with one leads inside it.
    // `linkFolders`: descriptors that folders of targets may hold. `checkCopies`: a target
    // with a safety copy beside it is not queued (a writing run).
    void begin(std::shared_ptr<const platform::Folder> root, std::vector<std::string> rootSpellings,
               std::size_t linkFolders, bool checkCopies);
    void end();

    // Follows the link `name` of `folder` into `target`, a new entry of `links`. `held`: the
    // descriptors held for targets' folders now. `atWalk`: the walk follows it now, holding
    // its folder only while on it; otherwise a folder beyond the share defers it.
    void resolve(const std::shared_ptr<const platform::Folder> &folder, const char *name,
                 LinkTargets &links, LinkTarget &target, std::size_t held, bool atWalk = false);
    // A link deferred when it was queued, followed now at the walk; the target stays until
    // the next one or dropDeferred().
    std::shared_ptr<const LinkTarget>
    followDeferred(const std::shared_ptr<const platform::Folder> &folder, const char *name);
    void dropDeferred() { m_deferred.clear(); }

private:
    // The safety copy beside a link's target `name` in `folder` (identity `id`) that belongs
    // to it, if any (empty otherwise); the folder's failure when it could not be listed.
    platform::FsError safetyCopyInTargetFolder(const platform::Folder &folder, const FileId &id,
                                               std::string_view name, std::string &copy);

    std::shared_ptr<const platform::Folder> m_root;
    std::vector<std::string> m_rootSpellings;
    std::size_t m_linkFolders = 0;
    bool m_checkCopies = false;
    // Safety copies found in folders that link targets lie in, by folder, listed once.
    std::unordered_map<FileId, std::vector<std::string>, FileIdHash> m_copiesInTargetFolders;
    platform::FolderListing m_targetListing;
    LinkTargets m_deferred; // the deferred link being followed now
};

} // namespace orvane
