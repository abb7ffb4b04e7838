#include "run/folder_walk.h"

#include "platform/file_facts.h"
#include "platform/rewrite_names.h"
#include "run/undo_store.h"
#include "text/text_rewrite.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <exception>
#include <span>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane {

using platform::EntryKind;
using platform::FileStat;
using platform::Folder;
using platform::FolderListing;
using platform::Links;

namespace {

// How far the walk lists ahead of itself: files queued for the workers (the folders opened
// and listed ahead, and the files the workers may have done, are shares of the descriptor
// budget). A sync made while the walk waits covers everything prepared by then, so the
// further the workers can go, the fewer and fuller the syncs.
constexpr std::size_t kFilesAhead = 2048;

// Held beside each open folder of the walk: when an exception (memory that cannot be had)
// leaves that scope, the work prepared ahead is dropped while the folder is still open, so
// its temporary files are removed from it, not left behind.
class DropWorkOnUnwind
{
public:
    explicit DropWorkOnUnwind(const std::unique_ptr<FilePipeline> &pipeline)
        : m_pipeline(pipeline)
        , m_exceptions(std::uncaught_exceptions())
    {
    }
    ~DropWorkOnUnwind()
    {
        if (std::uncaught_exceptions() > m_exceptions && m_pipeline)
            m_pipeline->reset();
    }
    DropWorkOnUnwind(const DropWorkOnUnwind &) = delete;
    DropWorkOnUnwind &operator=(const DropWorkOnUnwind &) = delete;

private:
    const std::unique_ptr<FilePipeline> &m_pipeline;
    const int m_exceptions;
};

// A folder on a pseudo file system (proc, sysfs, ...) is not searched: its "files" are kernel
// state. True with `error` saying so.
bool isPseudoFolder(const Folder &folder, platform::FsError &error)
{
    const char *pseudo = platform::pseudoFileSystemName(folder.fd());
    if (!pseudo)
        return false;
    error.refuse(folder.path(),
                 std::string("not searched: it is a ") + pseudo
                     + " file system (kernel state, not files)");
    return true;
}

// The search path made absolute, so every row and message names a full path. Only "." and
// doubled slashes are dropped: ".." is left to the kernel, which knows where links lead.
std::string absolutePath(const std::string &typed)
{
    std::string joined;
    if (!typed.starts_with('/')) {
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
    return path.empty() ? std::string("/") : path;
}

// A name as a shell word, for a command the user may copy.
std::string shellWord(std::string_view name)
{
    std::string word = "'";
    for (char c : name) {
        if (c == '\'')
            word += "'\\''";
        else
            word += c;
    }
    word += '\'';
    if (name.starts_with('-'))
        word.insert(0, "./");
    return word;
}

} // namespace

FolderWalk::FolderWalk(const RunSettings &settings, RunState &state, RunSink &sink,
                       const platform::FileFacts &facts, UndoStore *undo)
    : m_settings(settings)
    , m_state(state)
    , m_sink(sink)
    , m_facts(facts)
    , m_undo(settings.Action != ActionKind::JustFind && settings.Preview == RunPreview::None
                 ? undo
                 : nullptr)
    , m_countFinds(sink.wantsMatchCounts())
    , m_writes(settings.Action != ActionKind::JustFind && settings.Preview == RunPreview::None)
    , m_ownCopies(settings.HardLinks == HardLinkMode::Copy)
    , m_scope(settings)
    , m_rows(facts, sink.wantsRowDetails())
    , m_commit(sink)
    , m_rewriter(settings.Action, settings.FindText, settings.InsertText, settings.EndText,
                 TextOptions { settings.LegacyEncoding, settings.AnyLineBreak })
{
}

FolderWalk::~FolderWalk()
{
    // Every folder sync is over before the closing threads go: they take its originals.
    m_commit.settle();
    // The workers go first: they use the folders and listings held here.
    m_pipeline.reset();
    m_walkPipeline.reset();
}

void FolderWalk::run()
{
    // Nothing can match an empty find text: no folder is even looked up.
    if (m_settings.FindText.empty()) {
        writeSummary();
        return;
    }
    const std::string path = absolutePath(m_settings.SearchPath);
    m_rootPath = path;
    m_scope.setSearchPath(path);
    Folder root;
    FileStat rootStat;
    std::string rootReal;
    // The typed search path may itself be a link to a folder: the user named it. Once it
    // is open, everything is reached from its descriptor, never by a path again.
    if (!platform::realPath(path, rootReal, m_error) || !root.open(path, m_error, Links::Follow)
        || !platform::statAt(root, ".", Links::NoFollow, rootStat, m_error)
        || isPseudoFolder(root, m_error)) {
        report(m_error);
        writeSummary();
        return;
    }
    m_root = &root;
    m_rootSpellings = { path, rootReal };
    struct stat state;
    if (const std::string statePath = platform::stateFolderPath();
        !statePath.empty() && ::stat(statePath.c_str(), &state) == 0)
        m_stateFolder = FileId { state.st_dev, state.st_ino };
    // The clock file systems stamp files with: a file made from now on is never older.
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    m_startSec = now.tv_sec;
    m_startNsec = now.tv_nsec;
    // Workers read, match and prepare rewrites ahead of the walk; the walk decides. What
    // they and the walk may hold open is shared out of what the process may open.
    if (m_undo) {
        // What this run keeps takes a share of what is free, which the run leaves alone. What
        // the last run kept goes only once this one installs a file.
        const std::size_t limit = platform::raiseOpenFileLimit();
        const std::size_t inUse = platform::openDescriptorCount();
        m_budget = DescriptorBudget::forLimit(
            limit, inUse + m_undo->beginWritingRun(m_settings, limit, inUse));
    } else {
        m_budget = DescriptorBudget::forProcess();
    }
    // Replaced originals wait for their folder's sync in the share of those waiting to close.
    m_commit.setShares(m_budget.syncing, m_budget.closing / 2);
    m_pipeline = std::make_unique<FilePipeline>(
        m_rewriter, m_writes, FilePipeline::defaultWorkers(m_writes), m_budget.window,
        &m_state.Running, m_settings.Preview, m_countFinds, m_budget.closing,
        &m_commit.durability(), pipelineScope());
    m_commit.setCloser(m_pipeline->closer());
    const DropWorkOnUnwind dropOnUnwind(m_pipeline);
    m_ancestors.push_back({ rootStat.dev, rootStat.ino });
    WalkFolder(root, 0);
    m_ancestors.clear();
    dropAhead();
    m_links.clear();
    m_deferredLinks.clear();
    m_root = nullptr; // closes as this returns
    // A run that stopped early ends here: its renames too must be durable before it returns.
    m_commit.reportSyncFailures(true);
    if (m_stopped)
        m_sink.summary(m_settings.Action, m_state.ChangedCount.load(), m_state.ScannedCount.load(),
                       true);
}

void FolderWalk::WalkFolder(Folder &folder, std::size_t depth, Ahead *listedAhead)
{
    if (m_listings.size() <= depth) {
        m_listings.push_back(std::make_unique<FolderListing>());
        m_folderAt.push_back(nullptr);
        m_subAt.push_back(0);
        m_levelIds.push_back({});
        m_lostAt.push_back(0);
        m_ignoreAt.emplace_back();
    }
    m_folderAt[depth] = &folder;
    m_lostAt[depth] = 0;
    holdLevels(depth);
    if (listedAhead) {
        // Listed and queued while the walk was on the files before: take it over.
        std::swap(m_listings[depth], listedAhead->listing);
        std::swap(m_passes, listedAhead->passes);
        std::swap(m_links, listedAhead->links);
        m_ignoreAt[depth] = std::move(listedAhead->ignore);
    } else if (!m_listings[depth]->read(folder, m_error)) {
        report(m_error);
        writeSummary();
        return;
    } else {
        m_ignoreAt[depth] = m_scope.levelOf(
            folder, *m_listings[depth], depth == 0 ? nullptr : m_ignoreAt[depth - 1].get(),
            depth == 0 ? std::string_view() : m_listings[depth - 1]->nameView(m_subAt[depth - 1]));
    }
    FolderListing &listing = *m_listings[depth];

    const bool finished = visitFiles(folder, listing, depth, listedAhead);
    // The folders its links lead into are not held while its subfolders are walked.
    m_links.clear();
    m_commit.syncPending();
    // Stopped before a further file of this folder: no subfolders and no summary from here.
    if (!finished)
        return;

    if (m_settings.IncludeSubfolders) {
        for (std::size_t i = 0; i < listing.size(); ++i) {
            if (listing.kind(i) != EntryKind::Folder)
                continue;
            if (const auto skip
                = m_scope.folderSkip(m_ignoreAt[depth].get(), listing.nameView(i))) {
                // After a Stop nothing more is told of what the run did not look at.
                if (m_state.Running.load()) {
                    setFilePath(folder, listing.nameView(i));
                    m_sink.skipped(m_filePath, *skip);
                }
                continue;
            }
            FileStat stat;
            if (!platform::statAt(folder, listing.name(i), Links::NoFollow, stat, m_error)) {
                report(m_error);
                continue;
            }
            const FileId id { stat.dev, stat.ino };
            // The program's own state folder holds its safety copies: never searched.
            if (m_stateFolder && id == *m_stateFolder)
                continue;
            if (std::find(m_ancestors.begin(), m_ancestors.end(), id) != m_ancestors.end()) {
                setFilePath(folder, listing.nameView(i));
                report(m_filePath,
                       "not searched: it is a folder already being searched "
                       "(a mount that loops back)");
                continue;
            }
            m_subAt[depth] = i;
            if (!m_aheads.empty() && m_aheads.front().parentDepth == depth
                && m_aheads.front().entry == i) {
                Ahead taken = std::move(m_aheads.front());
                m_aheads.pop_front();
                const DropWorkOnUnwind dropOnUnwind(m_pipeline);
                if (taken.outcome != Ahead::Listed) {
                    report(taken.error);
                    // A folder that opened but could not be listed still ends with a summary.
                    if (taken.outcome == Ahead::ListFailed)
                        writeSummary();
                    recycle(taken);
                    continue;
                }
                m_ancestors.push_back(id);
                WalkFolder(*taken.folder, depth + 1, &taken);
                m_ancestors.pop_back();
                taken.folder.reset();
                recycle(taken);
                if (!regainLevel(depth))
                    break;
                continue;
            }
            dropAhead(); // listed ahead for a folder the walk did not enter
            Folder subfolder;
            const DropWorkOnUnwind dropOnUnwind(m_pipeline);
            if (!subfolder.openAt(folder, listing.name(i), m_error)
                || (stat.dev != m_ancestors.back().dev && isPseudoFolder(subfolder, m_error))) {
                report(m_error);
                continue;
            }
            m_ancestors.push_back(id);
            WalkFolder(subfolder, depth + 1);
            m_ancestors.pop_back();
            subfolder.close();
            if (!regainLevel(depth))
                break;
        }
    }
    // The last summary closes the run: every rename is durable and every failure told.
    if (depth == 0)
        m_commit.reportSyncFailures(true);
    writeSummary();
}

void FolderWalk::holdLevels(std::size_t depth)
{
    if (depth == 0) {
        m_heldFrom = 1;
        return;
    }
    // Open: the search folder, and levels m_heldFrom up to this one.
    while (m_heldFrom < depth && depth - m_heldFrom > m_budget.depth)
        closeLevel(m_heldFrom++);
}

void FolderWalk::closeLevel(std::size_t depth)
{
    Folder &folder = *m_folderAt[depth];
    // The identity of what is really open, not of what the name showed before it was
    // opened: a reopened folder must be this one.
    FileStat stat;
    m_levelIds[depth] = platform::statOpenFile(folder.fd(), stat) ? FileId { stat.dev, stat.ino }
                                                                  : m_ancestors[depth];
    // Its path stays for messages.
    folder.adopt(-1, std::string(folder.path()));
}

bool FolderWalk::regainLevel(std::size_t depth)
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
    const std::size_t first = depth > m_budget.depth ? depth - m_budget.depth : 1;
    Folder passing; // a level above `first`, open only to reach the next
    const Folder *parent = m_folderAt[0];
    for (std::size_t k = 1; k <= depth; ++k) {
        Folder opened;
        platform::FsError error;
        FileStat stat;
        const char *name = m_listings[k - 1]->name(m_subAt[k - 1]);
        const bool reached = opened.openAt(*parent, name, error);
        if (!reached || !platform::statOpenFile(opened.fd(), stat)
            || FileId { stat.dev, stat.ino } != m_levelIds[k]) {
            std::string reason = "changed during the run (moved, removed or replaced): its "
                                 "remaining subfolders were not searched";
            if (!reached && error.code != ELOOP && error.code != ENOTDIR && error.code != ENOENT)
                reason += " (" + error.reason + ")";
            report(m_folderAt[k]->path(), std::move(reason));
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
            parent = m_folderAt[k];
            passing.close();
        }
    }
    m_heldFrom = first;
    return true;
}

bool FolderWalk::visitFiles(const Folder &folder, const FolderListing &listing, std::size_t depth,
                            bool queued)
{
    // After a Stop, a folder still entered (one with no files of its own goes on to its
    // subfolders) gives the workers nothing and lists nothing ahead.
    if (m_state.Running.load()) {
        if (!queued) {
            dropAhead();
            queueFiles(folder, listing, m_ignoreAt[depth].get(), m_candidates, m_passes, m_links);
        }
        listAhead(depth);
    } else if (!queued) {
        dropAhead();
        markPasses(listing, m_ignoreAt[depth].get(), m_passes);
        m_links.clear();
    }
    m_nextLink = 0;
    findSafetyCopies(listing, m_visitCopies);

    for (std::size_t i = 0; i < listing.size(); ++i) {
        const EntryKind kind = listing.kind(i);
        if (kind == EntryKind::Folder)
            continue;
        if (!m_state.Running.load()) {
            stopFiles();
            m_stopped = true;
            return false;
        }
        setFilePath(folder, listing.nameView(i));
        if (platform::isRewriteLeftoverName(listing.nameView(i)))
            reportLeftover(folder, listing, i);
        if (m_passes[i] == kPasses) {
            if (kind == EntryKind::Regular) {
                FilePipeline::Slot &slot = m_pipeline->take();
                // Stopped between the test above and the worker's start on this file.
                if (slot.stopped) {
                    stopFiles();
                    m_stopped = true;
                    return false;
                }
                commitFile(*m_pipeline, folder, listing.name(i), folder, listing.name(i), slot);
            } else if (kind == EntryKind::Symlink) {
                if (!visitLink(folder, listing.name(i))) {
                    stopFiles();
                    m_stopped = true;
                    return false;
                }
            }
            // FIFOs, sockets and devices are never opened: opening a FIFO would wait for a
            // writer.
        } else if (m_passes[i] == kIgnored) {
            m_sink.skipped(m_filePath, SkipCause::IgnoredFile);
        } else if (kind == EntryKind::Regular
                   && safetyCopyOf(listing, m_visitCopies, listing.nameView(i)) != SIZE_MAX
                   && MaskMatches(listing.nameView(i), m_settings.Mask)) {
            m_state.ScannedCount.fetch_add(1); // refused, as a read-only file is
        }
        // Every file visited is told, also one whose name failed the mask.
        m_sink.fileVisited(m_filePath, m_state.ChangedCount.load());
    }
    m_pipeline->release(); // before this folder can close
    return true;
}

void FolderWalk::stopFiles()
{
    // Work done ahead for files not reached is dropped; no original was touched.
    dropAhead();
    m_pipeline->reset();
}

void FolderWalk::markPasses(const FolderListing &listing, const IgnoreLevel *level,
                            std::vector<char> &passes) const
{
    // A file with a safety copy beside it was being rewritten in place when a run was cut
    // short: it may hold old and new text mixed, and only the user can tell. A writing
    // action leaves it alone; searching it harms nothing.
    const bool writes = m_settings.Action != ActionKind::JustFind;
    if (writes)
        findSafetyCopies(listing, m_copies);
    passes.assign(listing.size(), 0);
    for (std::size_t i = 0; i < listing.size(); ++i) {
        const EntryKind kind = listing.kind(i);
        // Our own temporary files and safety copies, left by a crash, count as failing the
        // mask: editing one would change what a recovery needs.
        if (kind != EntryKind::Folder && MaskMatches(listing.nameView(i), m_settings.Mask)
            && !platform::isRewriteLeftoverName(listing.nameView(i))
            && !(writes && !m_copies.empty()
                 && safetyCopyOf(listing, m_copies, listing.nameView(i)) != SIZE_MAX))
            passes[i] = level && level->ignored(listing.nameView(i), false) ? kIgnored : kPasses;
    }
}

void FolderWalk::guardOtherNames(const Folder &folder, const FolderListing &listing)
{
    // markPasses() just listed this folder's safety copies.
    if (m_settings.Action == ActionKind::JustFind || m_copies.empty())
        return;
    for (std::size_t i = 0; i < listing.size(); ++i) {
        if (listing.kind(i) != EntryKind::Regular
            || platform::isRewriteLeftoverName(listing.nameView(i)))
            continue;
        const std::size_t copy = safetyCopyOf(listing, m_copies, listing.nameView(i));
        FileStat stat;
        platform::FsError ignored; // gone meanwhile: nothing to guard
        if (copy == SIZE_MAX
            || !platform::statAt(folder, listing.name(i), Links::NoFollow, stat, ignored)
            || stat.nlink < 2)
            continue;
        m_guarded.emplace(FileId { stat.dev, stat.ino },
                          std::make_pair(folder.childPath(listing.nameView(i)),
                                         folder.childPath(listing.nameView(copy))));
    }
}

void FolderWalk::findSafetyCopies(const FolderListing &listing,
                                  std::vector<std::size_t> &copies) const
{
    copies.clear();
    for (std::size_t i = 0; i < listing.size(); ++i) {
        if (listing.kind(i) != EntryKind::Folder && platform::isSafetyCopyName(listing.nameView(i)))
            copies.push_back(i);
    }
}

std::size_t FolderWalk::safetyCopyOf(const FolderListing &listing,
                                     const std::vector<std::size_t> &copies, std::string_view name)
{
    for (std::size_t copy : copies) {
        if (platform::safetyCopyBelongsTo(listing.nameView(copy), name))
            return copy;
    }
    return SIZE_MAX;
}

void FolderWalk::queueFiles(const Folder &folder, const FolderListing &listing,
                            const IgnoreLevel *level, std::vector<const char *> &candidates,
                            std::vector<char> &passes, LinkTargets &links)
{
    // Every file takes one way: regular files that pass the mask go to the pipeline, and so
    // does the target of a link that passes it, in the same listing order. Special files
    // are left to the walk, which skips them.
    markPasses(listing, level, passes);
    guardOtherNames(folder, listing);
    links.clear();
    candidates.clear();
    for (std::size_t i = 0; i < listing.size(); ++i) {
        if (passes[i] != kPasses)
            continue;
        if (listing.kind(i) == EntryKind::Regular) {
            candidates.push_back(listing.name(i));
        } else if (listing.kind(i) == EntryKind::Symlink) {
            LinkTarget &target = *links.targets.emplace_back(std::make_unique<LinkTarget>());
            resolveLink(folder, listing.name(i), links, target);
            if (target.queued) {
                m_pipeline->add(folder, candidates);
                candidates.clear();
                const char *name = target.name.c_str();
                m_pipeline->add(*target.folder, std::span(&name, 1));
            }
        }
    }
    m_pipeline->add(folder, candidates);
}

std::size_t FolderWalk::heldLinkFolders() const
{
    std::size_t held = m_links.folders.size();
    for (const Ahead &ahead : m_aheads)
        held += ahead.links.folders.size();
    return held;
}

void FolderWalk::resolveLink(const Folder &folder, const char *name, LinkTargets &links,
                             LinkTarget &target, bool atWalk)
{
    // The way from the search folder: the folder's path below it, then the link.
    std::string_view below = folder.path();
    below.remove_prefix(std::min(below.size(), m_root->path().size()));
    while (below.starts_with('/'))
        below.remove_prefix(1);
    std::string way(below);
    if (!way.empty())
        way += '/';
    way += name;

    auto targetFolder = std::make_unique<Folder>();
    FileStat stat;
    const platform::Resolved outcome = platform::resolveBeneath(
        *m_root, way, m_rootSpellings, *targetFolder, target.name, stat, target.error);
    if (outcome == platform::Resolved::Failed) {
        target.error.path = folder.childPath(name);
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
        target.error.path = folder.childPath(name);
        return;
    }
    const FileId folderId { folderStat.dev, folderStat.ino };
    // Most often the link's own folder, which is open already.
    FileStat ownStat;
    platform::FsError ignored; // then the target's folder is held open on its own
    if (platform::statAt(folder, ".", platform::Links::NoFollow, ownStat, ignored)
        && FileId { ownStat.dev, ownStat.ino } == folderId)
        target.folder = &folder;
    for (const auto &[id, held] : links.folders) {
        if (!target.folder && id == folderId)
            target.folder = held.get();
    }
    if (!target.folder) {
        // A descriptor beyond the share is never taken: the walk follows the link again when
        // it gets there, and holds the folder only while on it.
        if (!atWalk && heldLinkFolders() >= m_budget.linkFolders) {
            target.deferred = true;
            return;
        }
        target.folder = targetFolder.get();
        links.folders.emplace_back(folderId, std::move(targetFolder));
    }
    if (m_settings.Action != ActionKind::JustFind
        && !safetyCopyInTargetFolder(*target.folder, folderId, target.name, target.copy,
                                     target.error)) {
        target.error.path = folder.childPath(name);
        return;
    }
    target.queued = target.copy.empty();
}

bool FolderWalk::safetyCopyInTargetFolder(const Folder &folder, const FileId &id,
                                          std::string_view name, std::string &copy,
                                          platform::FsError &error)
{
    copy.clear();
    auto known = m_copiesInTargetFolders.find(id);
    if (known == m_copiesInTargetFolders.end()) {
        if (!m_targetListing.read(folder, error))
            return false;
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
    return true;
}

bool FolderWalk::visitLink(const Folder &folder, const char *name)
{
    if (m_nextLink >= m_links.targets.size())
        return true; // listed after a Stop: nothing was resolved
    const LinkTarget &target = *m_links.targets[m_nextLink++];
    if (target.deferred)
        return visitDeferredLink(folder, name);
    if (target.queued) {
        FilePipeline::Slot &slot = m_pipeline->take();
        if (slot.stopped)
            return false;
        commitFile(*m_pipeline, folder, name, *target.folder, target.name.c_str(), slot);
    } else {
        reportUnqueuedLink(target);
    }
    return true;
}

void FolderWalk::reportUnqueuedLink(const LinkTarget &target)
{
    if (target.outside) {
        m_sink.skipped(m_filePath, SkipCause::OutsideLink);
    } else if (target.error.failed()) {
        report(target.error);
        m_state.ScannedCount.fetch_add(1); // as a file that failed to read
    } else if (!target.copy.empty()) {
        reportGuarded(m_filePath, *target.folder, target.copy, target.name, true);
        m_state.ScannedCount.fetch_add(1);
    }
}

bool FolderWalk::visitDeferredLink(const Folder &folder, const char *name)
{
    m_deferredLinks.clear();
    LinkTarget &target = *m_deferredLinks.targets.emplace_back(std::make_unique<LinkTarget>());
    resolveLink(folder, name, m_deferredLinks, target, true);
    if (target.queued) {
        // The files queued after it are the pipeline's: this one is done here, in its turn.
        if (!doOnWalk(folder, name, *target.folder, target.name.c_str(), false)) {
            m_deferredLinks.clear();
            return false;
        }
    } else {
        reportUnqueuedLink(target);
    }
    m_deferredLinks.clear();
    return true;
}

bool FolderWalk::doOnWalk(const Folder &folder, const char *name, const Folder &dataFolder,
                          const char *dataName, bool again)
{
    // A pipeline of the walk's own, with no thread and no descriptor kept.
    if (!m_walkPipeline)
        m_walkPipeline = std::make_unique<FilePipeline>(m_rewriter, m_writes, 0, 1,
                                                        &m_state.Running, m_settings.Preview,
                                                        m_countFinds, 0, nullptr, pipelineScope());
    const DropWorkOnUnwind dropOnUnwind(m_walkPipeline);
    m_walkPipeline->add(dataFolder, std::span(&dataName, 1));
    FilePipeline::Slot &slot = m_walkPipeline->take();
    if (slot.stopped) {
        m_walkPipeline->reset();
        return false;
    }
    commitFile(*m_walkPipeline, folder, name, dataFolder, dataName, slot, again);
    m_walkPipeline->release();
    return true;
}

void FolderWalk::reportLeftover(const Folder &folder, const FolderListing &listing,
                                std::size_t entry)
{
    const std::string_view name = listing.nameView(entry);
    if (platform::isSafetyCopyName(name)) {
        // Said at the file it belongs to, when that is here; else at the copy itself.
        for (std::size_t i = 0; i < listing.size(); ++i) {
            if (i != entry && listing.kind(i) != EntryKind::Folder
                && !platform::isRewriteLeftoverName(listing.nameView(i))
                && platform::safetyCopyBelongsTo(name, listing.nameView(i))) {
                reportGuarded(folder.childPath(listing.nameView(i)), folder, name,
                              listing.nameView(i), false);
                return;
            }
        }
        report(m_filePath,
               "a safety copy left by an interrupted run, whose file is not in this folder: "
               "not edited, not deleted");
        return;
    }
    // A temporary file made since the run started may be its own, or another run's under
    // way: only one older than the run is a leftover.
    timespec changed {};
    if (!platform::statusChangedAt(folder, listing.name(entry), changed))
        return; // gone meanwhile: nothing to report
    if (changed.tv_sec > m_startSec
        || (changed.tv_sec == m_startSec && changed.tv_nsec >= m_startNsec))
        return;
    report(m_filePath,
           "a temporary file left by an interrupted run: not edited, not deleted (it holds a "
           "new text that was never put in place; delete it)");
}

void FolderWalk::reportGuarded(const std::string &path, const Folder &copyFolder,
                               std::string_view copy, std::string_view name, bool viaLink)
{
    std::string reason = viaLink ? "not touched: the file it leads to" : "not touched: it";
    reason += " has a safety copy beside it, left by a run cut short while rewriting it in "
              "place: ";
    reason += copyFolder.childPath(copy);
    reason += ". If the file holds old and new text mixed, restore it in its folder with cp ";
    reason += shellWord(copy);
    reason += ' ';
    reason += shellWord(name);
    reason += " and then delete the copy; if the file is whole, just delete the copy";
    report(path, std::move(reason));
}

void FolderWalk::listAhead(std::size_t depth)
{
    if (!m_settings.IncludeSubfolders)
        return;
    // Enough work ahead for the workers and for each batched sync to cover many files,
    // within the descriptors left beside the folders the walk holds on its way down.
    const std::size_t foldersAhead = m_budget.foldersAhead;
    if (m_aheads.size() >= foldersAhead || m_pipeline->pending() >= kFilesAhead)
        return;

    // Where the walk stands once it is past what is already listed ahead.
    m_plan.clear();
    for (std::size_t k = 0; k <= depth; ++k)
        m_plan.push_back({ m_folderAt[k], m_listings[k].get(), k < depth ? m_subAt[k] : SIZE_MAX,
                           m_ancestors[k], true, m_ignoreAt[k].get() });
    for (const Ahead &ahead : m_aheads) {
        m_plan.resize(ahead.parentDepth + 1);
        m_plan.back().sub = ahead.entry;
        m_plan.push_back({ ahead.folder.get(), ahead.listing.get(), SIZE_MAX, ahead.id,
                           ahead.outcome == Ahead::Listed, ahead.ignore.get() });
    }

    while (m_aheads.size() < foldersAhead && m_pipeline->pending() < kFilesAhead) {
        // Nothing is listed or queued after Stop.
        if (!m_state.Running.load())
            return;
        // The next folder the walk enters: the last planned folder's first subfolder, or
        // else the next subfolder of the nearest folder above that has one.
        std::size_t entry = SIZE_MAX;
        while (!m_plan.empty()) {
            PlanFrame &frame = m_plan.back();
            if (frame.listed) {
                for (std::size_t j = frame.sub + 1; j < frame.listing->size(); ++j) {
                    // Skipped folders: the walk says so when it gets there.
                    if (frame.listing->kind(j) == EntryKind::Folder
                        && !m_scope.folderSkip(frame.ignore, frame.listing->nameView(j))) {
                        entry = j;
                        break;
                    }
                }
            }
            if (entry != SIZE_MAX)
                break;
            m_plan.pop_back();
        }
        if (m_plan.empty())
            return;
        PlanFrame &parent = m_plan.back();
        // An ancestor closed to keep within the budget: reopened when the walk is back in it.
        if (!parent.folder->isOpen())
            return;
        const std::size_t parentDepth = m_plan.size() - 1;
        const FolderListing &parentListing = *parent.listing;

        // The same checks the walk makes when it gets there; it makes them again then.
        platform::FsError ignored; // the walk looks again when it gets there, and reports
        FileStat stat;
        if (!platform::statAt(*parent.folder, parentListing.name(entry), Links::NoFollow, stat,
                              ignored))
            return;
        const FileId id { stat.dev, stat.ino };
        if (m_stateFolder && id == *m_stateFolder)
            return;
        for (const PlanFrame &frame : m_plan) {
            if (frame.id == id)
                return;
        }
        parent.sub = entry;

        Ahead &ahead = m_aheads.emplace_back();
        ahead.folder = std::make_unique<Folder>();
        if (m_spareListings.empty()) {
            ahead.listing = std::make_unique<FolderListing>();
        } else {
            ahead.listing = std::move(m_spareListings.back());
            m_spareListings.pop_back();
        }
        ahead.parentDepth = parentDepth;
        ahead.entry = entry;
        ahead.id = id;
        // A failure is kept for the walk to report when it gets there, exactly as if it had
        // opened or listed the folder itself then.
        if (!ahead.folder->openAt(*parent.folder, parentListing.name(entry), ahead.error)) {
            ahead.outcome = Ahead::OpenFailed;
        } else if (stat.dev != parent.id.dev && isPseudoFolder(*ahead.folder, ahead.error)) {
            ahead.outcome = Ahead::OpenFailed; // reported, not entered, as the walk would
            ahead.folder.reset();
        } else if (!ahead.listing->read(*ahead.folder, ahead.error)) {
            ahead.outcome = Ahead::ListFailed;
            ahead.folder.reset();
        } else {
            ahead.outcome = Ahead::Listed;
            ahead.ignore = m_scope.levelOf(*ahead.folder, *ahead.listing, parent.ignore,
                                           parentListing.nameView(entry));
            queueFiles(*ahead.folder, *ahead.listing, ahead.ignore.get(), ahead.candidates,
                       ahead.passes, ahead.links);
        }
        m_plan.push_back({ ahead.folder.get(), ahead.listing.get(), SIZE_MAX, id,
                           ahead.outcome == Ahead::Listed, ahead.ignore.get() });
    }
}

void FolderWalk::dropAhead()
{
    if (m_aheads.empty())
        return;
    // Their files are the only ones still queued: the walk is past the files before.
    m_pipeline->reset();
    for (Ahead &ahead : m_aheads)
        recycle(ahead);
    m_aheads.clear();
}

void FolderWalk::recycle(Ahead &ahead)
{
    // A listing keeps its buffers, warm and grown: listing the next folder into it costs no
    // allocation and no page faults.
    if (ahead.listing)
        m_spareListings.push_back(std::move(ahead.listing));
}

void FolderWalk::commitFile(FilePipeline &pipeline, const Folder &folder, const char *name,
                            const Folder &dataFolder, const char *dataName,
                            FilePipeline::Slot &slot, bool again)
{
    // A file that could not be read counts among the files searched, so that found, not
    // found and failed add up to the summary's second count.
    if (!slot.readOk) {
        report(slot.error);
        m_state.ScannedCount.fetch_add(1);
        return;
    }
    if (slot.binary) {
        m_sink.skipped(m_filePath, SkipCause::Binary);
        return;
    }
    if (slot.refused) {
        report(slot.error);
        m_state.ScannedCount.fetch_add(1);
        return;
    }
    const FileStat &readStat = slot.stat;
    // Another name of a file with several, read before an earlier name got a file of its
    // own: read again now, so the check before the rename sees it as it is.
    if (!again && m_writes && m_ownCopies && readStat.nlink > 1
        && m_relinked.contains(FileId { readStat.dev, readStat.ino })) {
        slot.rewrite.abandon();
        doOnWalk(folder, name, dataFolder, dataName, true);
        return;
    }
    // A second link to a file already handled: rewriting it again would apply the action
    // twice (an insertion doubled); a preview lists what the run would. Searching writes
    // nothing: every name is listed. A file with several names that each get a file of
    // their own is no second link: each name is rewritten once, from the old text.
    if (m_settings.Action != ActionKind::JustFind) {
        // Another name of a file guarded by a safety copy: the copy guards the file, not
        // the name beside it.
        const auto guarded = m_guarded.find(FileId { readStat.dev, readStat.ino });
        if (guarded != m_guarded.end()) {
            report(folder.childPath(name),
                   "not touched: it is another name of " + guarded->second.first
                       + ", which has a safety copy beside it, left by a run cut short while "
                         "rewriting it in place: "
                       + guarded->second.second + ". Restore or delete the copy there first");
            m_state.ScannedCount.fetch_add(1);
            return;
        }
    }
    if (m_settings.Action != ActionKind::JustFind && !(m_ownCopies && readStat.nlink > 1)) {
        if (alreadySeen(readStat))
            return;
        remember(readStat);
    }

    bool rewritten = false;
    if (slot.matched && m_writes) {
        // The new content is already durable in its temporary file; only now, in walk order
        // and with Running tested, does it replace the original.
        if (!slot.prepared) {
            report(slot.error);
            m_state.ScannedCount.fetch_add(1);
            return;
        }
        if (!m_commit.install(pipeline, slot, m_error)) {
            report(m_error);
            m_state.ScannedCount.fetch_add(1);
            return;
        }
        rewritten = true;
        if (m_ownCopies && readStat.nlink > 1)
            m_relinked.insert(FileId { readStat.dev, readStat.ino });
        if (m_undo)
            m_undo->keep(folder.path(), name, dataFolder, dataName, slot.rewrite, readStat);
        m_commit.holdReplaced(folder, dataFolder, slot.rewrite, readStat.dev);
    }
    if (slot.matched) {
        std::int64_t newSize = -1;
        if (!m_writes && m_settings.Action != ActionKind::JustFind) {
            newSize = slot.look.newSize;
            if (m_settings.Preview == RunPreview::Diff && slot.look.largeDiff)
                streamFileChanges(dataFolder, dataName, readStat);
            else if (m_settings.Preview == RunPreview::Diff)
                m_sink.fileChanges(relativePath(dataFolder, dataName), slot.look.hunks);
        }
        listRow(folder, name, dataFolder, dataName, rewritten ? nullptr : &readStat, slot.matches,
                newSize, slot.encoding);
        m_state.ChangedCount.fetch_add(1);
    }
    m_state.ScannedCount.fetch_add(1);
}

void FolderWalk::streamFileChanges(const Folder &folder, const char *name, const FileStat &read)
{
    // Its hunks are made here, in walk order, and go to the sink as they come: the worker
    // that looked at it kept none. It is read again, and must be as the worker read it.
    platform::FileReader reader;
    platform::FsError error;
    if (!reader.read(folder, name, error, Links::NoFollow)) {
        report(error);
        return;
    }
    if (reader.stat().stamp() != read.stamp()) {
        report(folder.childPath(name), "changed while the run went on: its changes are not shown");
        return;
    }
    struct ToSink final : DiffWriter
    {
        RunSink &sink;
        std::string path;
        std::string gathered; // for a sink that takes the hunks whole
        bool first = true;
        ToSink(RunSink &to, std::string relative)
            : sink(to)
            , path(std::move(relative))
        {
        }
        void write(std::string_view part) override
        {
            if (sink.takesChangesInParts())
                sink.fileChangesPart(path, part, first);
            else
                gathered.append(part);
            first = false;
        }
    } out(m_sink, relativePath(folder, name));
    streamChanges(*m_rewriter.forText(reader.content()).rewriter, reader.content(), out);
    if (!m_sink.takesChangesInParts())
        m_sink.fileChanges(out.path, out.gathered);
}

void FolderWalk::listRow(const Folder &folder, const char *name, const Folder &dataFolder,
                         const char *dataName, const FileStat *unchanged, std::int64_t matches,
                         std::int64_t newSize, Encoding encoding)
{
    // Read after the write: a rewritten file shows its new size and date. A rename also
    // gave it a new inode, which must count as handled too.
    FileStat facts;
    if (unchanged) {
        facts = *unchanged;
    } else if (platform::statAt(dataFolder, dataName, Links::NoFollow, facts, m_error)) {
        remember(facts);
    } else {
        report(m_error);
    }

    // A preview shows the size the file would have.
    if (newSize >= 0)
        facts.size = newSize;
    m_sink.fileListed(m_rows.build(folder.path(), name, m_filePath, facts, encoding), matches);
}

bool FolderWalk::alreadySeen(const FileStat &stat)
{
    return m_seen.contains(FileId { stat.dev, stat.ino });
}

void FolderWalk::remember(const FileStat &stat)
{
    m_seen.insert(FileId { stat.dev, stat.ino });
}

void FolderWalk::writeSummary()
{
    m_sink.summary(m_settings.Action, m_state.ChangedCount.load(), m_state.ScannedCount.load(),
                   false);
}

std::string FolderWalk::relativePath(const Folder &folder, std::string_view name) const
{
    // Every folder's path, a link target's too, is spelled from the search path as typed.
    const std::string &root = m_rootPath;
    std::string_view inside = folder.path();
    if (inside.starts_with(root))
        inside.remove_prefix(root.size());
    while (inside.starts_with('/'))
        inside.remove_prefix(1);
    std::string relative(inside);
    if (!relative.empty())
        relative += '/';
    relative.append(name);
    return relative;
}

PipelineScope FolderWalk::pipelineScope() const
{
    PipelineScope scope = m_scope.pipelineScope();
    scope.tellBytes = m_sink.wantsBytesTold();
    return scope;
}

void FolderWalk::report(const platform::FsError &error)
{
    m_sink.failure(RunFailure { error.path, error.reason });
    m_error.clear();
}

void FolderWalk::report(const std::string &path, std::string reason)
{
    m_sink.failure(RunFailure { path, std::move(reason) });
}

void FolderWalk::setFilePath(const Folder &folder, std::string_view name)
{
    platform::assignJoinedPath(m_filePath, folder.path(), name);
}

} // namespace orvane
