#include "run/link_follower.h"

#include "platform/rewrite_names.h"

#include <algorithm>

namespace orvane {

using platform::EntryKind;
using platform::FileStat;
using platform::Folder;
using platform::FsError;

void LinkFollower::begin(std::shared_ptr<const Folder> root, std::vector<std::string> rootSpellings,
                         std::size_t linkFolders, bool checkCopies)
{
    m_root = std::move(root);
    m_rootSpellings = std::move(rootSpellings);
    m_linkFolders = linkFolders;
    m_checkCopies = checkCopies;
}

void LinkFollower::end()
{
    m_deferred.clear();
    m_root.reset();
}

void LinkFollower::resolve(const std::shared_ptr<const Folder> &folder, const char *name,
                           LinkTargets &links, LinkTarget &target, std::size_t held, bool atWalk)
{
    // The way from the search folder: the folder's path below it, then the link.
    std::string_view below = folder->path();
    below.remove_prefix(std::min(below.size(), m_root->path().size()));
    while (below.starts_with('/'))
        below.remove_prefix(1);
    std::string way(below);
    if (!way.empty())
        way += '/';
    way += name;

    auto targetFolder = std::make_shared<Folder>();
    FileStat stat;
    const platform::Resolved outcome = platform::resolveBeneath(
        *m_root, way, m_rootSpellings, *targetFolder, target.name, stat, target.error);
    if (outcome == platform::Resolved::Failed) {
        target.error.path = folder->childPath(name);
        return;
    }
    if (outcome == platform::Resolved::Outside) {
        target.outside = true;
        return;
    }
    // A dangling link holds nothing to search, nor does one leading out of the search
    // folder (only files the user pointed the run at are rewritten) or to a folder (it
    // could loop); a link to a FIFO or device is not opened; a leftover of a crash is not
    // the user's file.
    if (outcome != platform::Resolved::Entry || stat.kind() != EntryKind::Regular
        || platform::isRewriteLeftoverName(target.name))
        return;

    // The links of a folder often lead into the same few folders: one descriptor each.
    FileStat folderStat;
    if (!platform::statAt(*targetFolder, ".", platform::Links::NoFollow, folderStat,
                          target.error)) {
        target.error.path = folder->childPath(name);
        return;
    }
    const FileId folderId = FileId::of(folderStat);
    // Most often the link's own folder, which is open already.
    FileStat ownStat;
    FsError ignored; // then the target's folder is held open on its own
    if (platform::statAt(*folder, ".", platform::Links::NoFollow, ownStat, ignored)
        && FileId::of(ownStat) == folderId)
        target.folder = folder;
    for (const auto &[id, kept] : links.folders) {
        if (!target.folder && id == folderId)
            target.folder = kept;
    }
    if (!target.folder) {
        // A descriptor beyond the share is never taken: the walk follows the link again when
        // it gets there, and holds the folder only while on it.
        if (!atWalk && held >= m_linkFolders) {
            target.deferred = true;
            return;
        }
        target.folder = targetFolder;
        links.folders.emplace_back(folderId, std::move(targetFolder));
    }
    if (m_checkCopies) {
        target.error = safetyCopyInTargetFolder(*target.folder, folderId, target.name, target.copy);
        if (target.error.failed()) {
            target.error.path = folder->childPath(name);
            return;
        }
    }
    target.queued = target.copy.empty();
}

std::shared_ptr<const LinkTarget>
LinkFollower::followDeferred(const std::shared_ptr<const Folder> &folder, const char *name)
{
    m_deferred.clear();
    const std::shared_ptr<LinkTarget> &target
        = m_deferred.targets.emplace_back(std::make_shared<LinkTarget>());
    resolve(folder, name, m_deferred, *target, 0, true);
    return target;
}

FsError LinkFollower::safetyCopyInTargetFolder(const Folder &folder, const FileId &id,
                                               std::string_view name, std::string &copy)
{
    copy.clear();
    FsError error;
    auto known = m_copiesInTargetFolders.find(id);
    if (known == m_copiesInTargetFolders.end()) {
        if (!m_targetListing.read(folder, error))
            return error;
        std::vector<std::string> copies;
        for (std::size_t i = 0; i < m_targetListing.size(); ++i) {
            if (m_targetListing.kind(i) != EntryKind::Folder
                && platform::isSafetyCopyName(m_targetListing.nameView(i)))
                copies.emplace_back(m_targetListing.nameView(i));
        }
        known = m_copiesInTargetFolders.emplace(id, std::move(copies)).first;
    }
    for (const std::string &candidate : known->second) {
        if (platform::safetyCopyBelongsTo(candidate, name)) {
            copy = candidate;
            break;
        }
    }
    return error;
}

} // namespace orvane
