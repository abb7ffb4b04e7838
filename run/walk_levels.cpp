#include "run/walk_levels.h"

#include <algorithm>
#include <cerrno>

namespace orvane {

using platform::FileStat;
using platform::Folder;
using platform::FolderListing;
using platform::FsError;
using platform::Links;

WalkLevels::WalkLevels(const RunSettings &settings)
    : m_scope(settings)
{
}

void WalkLevels::begin(const FileId &rootId, std::size_t depthShare,
                       std::optional<FileId> stateFolder)
{
    m_depthShare = depthShare;
    m_stateFolder = stateFolder;
    m_ancestors.assign(1, rootId);
}

void WalkLevels::end()
{
    m_ancestors.clear();
    for (std::shared_ptr<Folder> &folder : m_folderAt)
        folder.reset();
}

void WalkLevels::enter(std::size_t depth, std::shared_ptr<Folder> folder, const FileId &id)
{
    if (m_listings.size() <= depth) {
        m_listings.push_back(std::make_shared<FolderListing>());
        m_folderAt.emplace_back();
        m_subAt.push_back(0);
        m_levelIds.push_back({});
        m_lostAt.push_back(0);
        m_ignoreAt.emplace_back();
    }
    m_ancestors.resize(depth);
    m_ancestors.push_back(id);
    m_folderAt[depth] = std::move(folder);
    m_lostAt[depth] = 0;
    holdLevels(depth);
}

void WalkLevels::leave(std::size_t depth)
{
    m_ancestors.resize(depth);
    m_folderAt[depth].reset();
}

bool WalkLevels::onTheWay(const FileId &id) const
{
    return std::find(m_ancestors.begin(), m_ancestors.end(), id) != m_ancestors.end();
}

FsError WalkLevels::list(std::size_t depth)
{
    // A listing work still points into is left to it; the level gets another.
    if (m_listings[depth].use_count() > 1)
        m_listings[depth] = std::make_shared<FolderListing>();
    FsError error;
    if (!m_listings[depth]->read(*m_folderAt[depth], error))
        return error;
    m_ignoreAt[depth] = m_scope.levelOf(
        *m_folderAt[depth], *m_listings[depth], depth == 0 ? nullptr : m_ignoreAt[depth - 1].get(),
        depth == 0 ? std::string_view() : m_listings[depth - 1]->nameView(m_subAt[depth - 1]));
    return error;
}

void WalkLevels::takeListing(std::size_t depth, std::shared_ptr<FolderListing> &listing,
                             IgnoreLevel::Ptr ignore)
{
    std::swap(m_listings[depth], listing);
    m_ignoreAt[depth] = std::move(ignore);
}

WalkLevels::Subfolder WalkLevels::judge(const Folder &parent, const FolderListing &listing,
                                        std::size_t entry, const IgnoreLevel *ignore,
                                        const std::function<bool(const FileId &)> &above) const
{
    Subfolder judged;
    if (const auto skip = m_scope.folderSkip(ignore, listing.nameView(entry))) {
        judged.way = Subfolder::Way::Skip;
        judged.cause = *skip;
        return judged;
    }
    FileStat stat;
    if (!platform::statAt(parent, listing.name(entry), Links::NoFollow, stat, judged.error)) {
        judged.way = Subfolder::Way::Unreadable;
        return judged;
    }
    judged.id = FileId::of(stat);
    // The program's own state folder holds its safety copies: never searched.
    if (m_stateFolder && judged.id == *m_stateFolder) {
        judged.way = Subfolder::Way::OwnState;
    } else if (above(judged.id)) {
        judged.way = Subfolder::Way::Loops;
        judged.error.refuse(parent.childPath(listing.nameView(entry)),
                            "not searched: it is a folder already being searched "
                            "(a mount that loops back)");
    }
    return judged;
}

FsError WalkLevels::open(const Folder &parent, const FileId &parentId, const char *name,
                         const Subfolder &judged, Folder &opened)
{
    FsError error;
    if (opened.openAt(parent, name, error) && judged.id.dev != parentId.dev)
        error = pseudoFolder(opened);
    return error;
}

FsError WalkLevels::pseudoFolder(const Folder &folder)
{
    FsError error;
    if (const char *pseudo = platform::pseudoFileSystemName(folder.fd()))
        error.refuse(folder.path(),
                     std::string("not searched: it is a ") + pseudo
                         + " file system (kernel state, not files)");
    return error;
}

void WalkLevels::holdLevels(std::size_t depth)
{
    if (depth == 0) {
        m_heldFrom = 1;
        return;
    }
    // Open: the search folder, and levels m_heldFrom up to this one.
    while (m_heldFrom < depth && depth - m_heldFrom > m_depthShare)
        closeLevel(m_heldFrom++);
}

void WalkLevels::closeLevel(std::size_t depth)
{
    Folder &folder = *m_folderAt[depth];
    // The identity of what is really open, not of what the name showed before it was
    // opened: a reopened folder must be this one.
    FileStat stat;
    m_levelIds[depth]
        = platform::statOpenFile(folder.fd(), stat) ? FileId::of(stat) : m_ancestors[depth];
    // Its path stays for messages.
    folder.adopt(-1, std::string(folder.path()));
}

bool WalkLevels::regain(std::size_t depth, FsError &lost)
{
    if (depth == 0) {
        m_heldFrom = 1;
        return true;
    }
    if (m_lostAt[depth]) {
        m_heldFrom = depth + 1; // nothing held below the search folder
        return false;
    }
    if (m_heldFrom <= depth)
        return true; // still open
    // Every level from the search folder's first subfolder down to this one is closed. Reopen
    // them by the names walked, one at a time, each the folder it was; keep the deepest open
    // as entering them would have.
    const std::size_t first = depth > m_depthShare ? depth - m_depthShare : 1;
    Folder passing; // a level above `first`, open only to reach the next
    const Folder *parent = m_folderAt[0].get();
    for (std::size_t k = 1; k <= depth; ++k) {
        Folder opened;
        FsError error;
        FileStat stat;
        const char *name = m_listings[k - 1]->name(m_subAt[k - 1]);
        const bool reached = opened.openAt(*parent, name, error);
        if (!reached || !platform::statOpenFile(opened.fd(), stat)
            || FileId::of(stat) != m_levelIds[k]) {
            std::string reason = "changed during the run (moved, removed or replaced): its "
                                 "remaining subfolders were not searched";
            if (!reached && error.code != ELOOP && error.code != ENOTDIR && error.code != ENOENT)
                reason += " (" + error.reason + ")";
            lost.refuse(m_folderAt[k]->path(), reason);
            for (std::size_t j = first; j < k; ++j)
                closeLevel(j);
            for (std::size_t j = k; j <= depth; ++j)
                m_lostAt[j] = 1;
            m_heldFrom = depth + 1;
            return false;
        }
        if (k < first) {
            passing = std::move(opened);
            parent = &passing;
        } else {
            *m_folderAt[k] = std::move(opened);
            parent = m_folderAt[k].get();
            passing.close();
        }
    }
    m_heldFrom = first;
    return true;
}

} // namespace orvane
