#include "run/folder_walk.h"

#include "platform/file_facts.h"
#include "run/descriptor_budget.h"
#include "run/search_root.h"
#include "run/undo_store.h"
#include "text/text_rewrite.h"

#include <span>

namespace orvane {

using platform::EntryKind;
using platform::FileStat;
using platform::Folder;
using platform::FolderListing;
using platform::Links;

FolderWalk::FolderWalk(const RunSettings &settings, RunState &state, RunSink &sink,
                       const platform::FileFacts &facts, UndoStore *undo)
    : m_settings(settings)
    , m_state(state)
    , m_sink(sink)
    , m_undo(settings.Action != ActionKind::JustFind && settings.Preview == RunPreview::None
                 ? undo
                 : nullptr)
    , m_writes(settings.Action != ActionKind::JustFind && settings.Preview == RunPreview::None)
    , m_levels(settings)
    , m_rows(facts, settings.RowDetails)
    , m_commit(sink)
    , m_rewriter(settings.Action, settings.FindText, settings.InsertText, settings.EndText,
                 TextOptions { settings.LegacyEncoding, settings.AnyLineBreak })
    , m_ahead(settings, state.Running, m_levels, m_links, m_leftovers)
{
}

FolderWalk::~FolderWalk()
{
    // Every folder sync is over before the closing threads go: they take its originals.
    m_commit.settle();
    // The workers go first: they use the rewriters and the syncs held here.
    m_ahead.end();
    m_walkPipeline.reset();
}

void FolderWalk::run()
{
    // Nothing can match an empty find text: no folder is even looked up.
    if (m_settings.FindText.empty()) {
        writeSummary();
        return;
    }
    SearchRoot root;
    const platform::FsError failed = OpenSearchRoot(m_settings.SearchPath, root);
    m_rootPath = root.path;
    m_levels.scope().setSearchPath(root.path);
    if (failed.failed()) {
        report(failed);
        writeSummary();
        return;
    }
    m_leftovers.setStart(root.startSec, root.startNsec);
    // Workers read, match and prepare rewrites ahead of the walk; the walk decides. What
    // they and the walk may hold open is shared out of what the process may open.
    DescriptorBudget budget;
    if (m_undo) {
        // What this run keeps takes a share of what is free, which the run leaves alone. What
        // the last run kept goes only once this one installs a file.
        const std::size_t limit = platform::raiseOpenFileLimit();
        const std::size_t inUse = platform::openDescriptorCount();
        budget = DescriptorBudget::forLimit(
            limit, inUse + m_undo->beginWritingRun(m_settings, limit, inUse));
    } else {
        budget = DescriptorBudget::forProcess();
    }
    // Replaced originals wait for their folder's sync in the share of those waiting to close.
    m_commit.setShares(budget.syncing, budget.closing / 2);
    m_ahead.start(std::make_unique<FilePipeline>(
                      m_rewriter, m_writes, FilePipeline::defaultWorkers(m_writes), budget.window,
                      &m_state.Running, m_settings.Preview, m_settings.MatchCounts, budget.closing,
                      &m_commit.durability(), pipelineScope()),
                  budget.foldersAhead);
    m_commit.setCloser(m_ahead.pipeline().closer());
    m_levels.begin(FileId::of(root.stat), budget.depth, root.stateFolder);
    m_links.begin(root.folder, { root.path, root.real }, budget.linkFolders,
                  m_settings.Action != ActionKind::JustFind);
    const FileId rootId = FileId::of(root.stat);
    WalkFolder(std::move(root.folder), rootId, 0);
    m_levels.end();
    m_ahead.drop();
    m_ahead.current().links.clear();
    m_links.end(); // the search folder closes as its last holder lets go
    // A run that stopped early ends here: its renames too must be durable before it returns.
    m_commit.reportSyncFailures(true);
    if (m_stopped)
        m_sink.summary({ m_settings.Action, m_state.ChangedCount, m_state.ScannedCount, true });
}

void FolderWalk::WalkFolder(std::shared_ptr<Folder> folderShare, const FileId &id,
                            std::size_t depth, WalkAhead::Ahead *listedAhead)
{
    m_levels.enter(depth, std::move(folderShare), id);
    Folder &folder = m_levels.folder(depth);
    if (listedAhead) {
        // Listed and queued while the walk was on the files before: take it over.
        m_levels.takeListing(depth, listedAhead->listing, std::move(listedAhead->ignore));
    } else if (const platform::FsError failed = m_levels.list(depth); failed.failed()) {
        report(failed);
        writeSummary();
        return;
    }
    const FolderListing &listing = m_levels.listing(depth);

    const bool finished = visitFiles(depth, listedAhead);
    // The folders its links lead into are not held while its subfolders are walked.
    m_ahead.current().links.clear();
    m_commit.syncPending();
    // Stopped before a further file of this folder: no subfolders and no summary from here.
    if (!finished)
        return;

    if (m_settings.IncludeSubfolders) {
        const auto above = [this](const FileId &sub) { return m_levels.onTheWay(sub); };
        for (std::size_t i = 0; i < listing.size(); ++i) {
            if (listing.kind(i) != EntryKind::Folder)
                continue;
            using Way = WalkLevels::Subfolder::Way;
            const WalkLevels::Subfolder judged
                = m_levels.judge(folder, listing, i, m_levels.ignore(depth), above);
            if (judged.way == Way::Skip) {
                // After a Stop nothing more is told of what the run did not look at.
                if (m_state.Running.load()) {
                    setFilePath(folder, listing.nameView(i));
                    m_sink.skipped(m_filePath, judged.cause);
                }
                continue;
            }
            if (judged.way == Way::Loops)
                setFilePath(folder, listing.nameView(i));
            if (judged.way != Way::Enter) {
                if (judged.error.failed())
                    report(judged.error);
                continue;
            }
            m_levels.setSub(depth, i);
            WalkAhead::Ahead taken;
            if (m_ahead.takeNext(depth, i, taken)) {
                if (taken.outcome != WalkAhead::Ahead::Listed) {
                    report(taken.error);
                    // A folder that opened but could not be listed still ends with a summary.
                    if (taken.outcome == WalkAhead::Ahead::ListFailed)
                        writeSummary();
                    m_ahead.recycle(std::move(taken.listing));
                    continue;
                }
                WalkFolder(std::move(taken.folder), judged.id, depth + 1, &taken);
                m_levels.leave(depth + 1);
                m_ahead.recycle(std::move(taken.listing));
                if (!regainLevel(depth))
                    break;
                continue;
            }
            m_ahead.drop(); // listed ahead for a folder the walk did not enter
            auto subfolder = std::make_shared<Folder>();
            if (const platform::FsError failed
                = WalkLevels::open(folder, m_levels.id(depth), listing.name(i), judged, *subfolder);
                failed.failed()) {
                report(failed);
                continue;
            }
            WalkFolder(std::move(subfolder), judged.id, depth + 1);
            m_levels.leave(depth + 1); // the subfolder closes as its last holder lets go
            if (!regainLevel(depth))
                break;
        }
    }
    // The last summary closes the run: every rename is durable and every failure told.
    if (depth == 0)
        m_commit.reportSyncFailures(true);
    writeSummary();
}

bool FolderWalk::regainLevel(std::size_t depth)
{
    platform::FsError lost;
    if (m_levels.regain(depth, lost))
        return true;
    if (lost.failed())
        report(lost);
    return false;
}

bool FolderWalk::visitFiles(std::size_t depth, bool queued)
{
    const std::shared_ptr<Folder> folder = m_levels.folderShare(depth);
    const FolderListing &listing = m_levels.listing(depth);
    FolderMarks &marks = m_ahead.current();
    // After a Stop, a folder still entered (one with no files of its own goes on to its
    // subfolders) gives the workers nothing and lists nothing ahead.
    if (m_state.Running.load()) {
        if (!queued) {
            m_ahead.drop();
            m_ahead.queue(folder, m_levels.listingShare(depth), m_levels.ignore(depth), marks);
        }
        m_ahead.listAhead(depth);
    } else if (!queued) {
        m_ahead.drop();
        m_ahead.mark(listing, m_levels.ignore(depth), marks.passes);
        marks.links.clear();
    }
    marks.links.next = 0;
    LeftoverRules::findSafetyCopies(listing, marks.copies);

    FilePipeline &pipeline = m_ahead.pipeline();
    for (std::size_t i = 0; i < listing.size(); ++i) {
        const EntryKind kind = listing.kind(i);
        if (kind == EntryKind::Folder)
            continue;
        if (!m_state.Running.load()) {
            stopFiles();
            m_stopped = true;
            return false;
        }
        setFilePath(*folder, listing.nameView(i));
        if (platform::isRewriteLeftoverName(listing.nameView(i))) {
            if (const platform::FsError leftover
                = m_leftovers.leftover(*folder, listing, i, m_filePath);
                leftover.failed())
                report(leftover);
        }
        if (marks.passes[i] == FolderMarks::kPasses) {
            if (kind == EntryKind::Regular) {
                FilePipeline::Slot &slot = pipeline.take();
                // Stopped between the test above and the worker's start on this file.
                if (slot.stopped) {
                    stopFiles();
                    m_stopped = true;
                    return false;
                }
                commitFile(pipeline, *folder, listing.name(i), *folder, listing.name(i), slot);
            } else if (kind == EntryKind::Symlink) {
                if (!visitLink(folder, listing.name(i))) {
                    stopFiles();
                    m_stopped = true;
                    return false;
                }
            }
            // FIFOs, sockets and devices are never opened: opening a FIFO would wait for a
            // writer.
        } else if (marks.passes[i] == FolderMarks::kIgnored) {
            m_sink.skipped(m_filePath, SkipCause::IgnoredFile);
        } else if (kind == EntryKind::Regular
                   && LeftoverRules::safetyCopyOf(listing, marks.copies, listing.nameView(i))
                       != SIZE_MAX
                   && MaskMatches(listing.nameView(i), m_settings.Mask)) {
            m_state.ScannedCount.fetch_add(1); // refused, as a read-only file is
        }
        // Every file visited is told, also one whose name failed the mask.
        m_sink.fileVisited(m_filePath, m_state.ChangedCount.load());
    }
    pipeline.release(); // before this folder can close
    return true;
}

void FolderWalk::stopFiles()
{
    // Work done ahead for files not reached is dropped; no original was touched.
    m_ahead.drop();
    m_ahead.pipeline().reset();
}

bool FolderWalk::visitLink(const std::shared_ptr<Folder> &folder, const char *name)
{
    LinkTargets &links = m_ahead.current().links;
    if (links.next >= links.targets.size())
        return true; // listed after a Stop: nothing was resolved
    const std::shared_ptr<LinkTarget> target = links.targets[links.next++];
    if (target->deferred)
        return visitDeferredLink(folder, name);
    if (target->queued) {
        FilePipeline &pipeline = m_ahead.pipeline();
        FilePipeline::Slot &slot = pipeline.take();
        if (slot.stopped)
            return false;
        commitFile(pipeline, *folder, name, *target->folder, target->name.c_str(), slot);
    } else {
        reportUnqueuedLink(*target);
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
        report(LeftoverRules::guarded(m_filePath, *target.folder, target.copy, target.name, true));
        m_state.ScannedCount.fetch_add(1);
    }
}

bool FolderWalk::visitDeferredLink(const std::shared_ptr<Folder> &folder, const char *name)
{
    const std::shared_ptr<const LinkTarget> target = m_links.followDeferred(folder, name);
    bool going = true;
    // The files queued after it are the pipeline's: this one is done here, in its turn.
    if (target->queued)
        going = doOnWalk(*folder, name, target->folder, target, target->name.c_str(), false);
    else
        reportUnqueuedLink(*target);
    m_links.dropDeferred();
    return going;
}

bool FolderWalk::doOnWalk(const Folder &folder, const char *name,
                          std::shared_ptr<const Folder> dataFolder,
                          std::shared_ptr<const void> dataOwner, const char *dataName, bool again)
{
    // A pipeline of the walk's own, with no thread and no descriptor kept.
    if (!m_walkPipeline)
        m_walkPipeline = std::make_unique<FilePipeline>(
            m_rewriter, m_writes, 0, 1, &m_state.Running, m_settings.Preview,
            m_settings.MatchCounts, 0, nullptr, pipelineScope());
    const Folder &data = *dataFolder;
    m_walkPipeline->add(std::move(dataFolder), std::move(dataOwner), std::span(&dataName, 1));
    FilePipeline::Slot &slot = m_walkPipeline->take();
    if (slot.stopped) {
        m_walkPipeline->reset();
        return false;
    }
    commitFile(*m_walkPipeline, folder, name, data, dataName, slot, again);
    m_walkPipeline->release();
    return true;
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
    if (!again && m_writes && ownCopy(readStat)
        && m_relinked.contains(FileId { readStat.dev, readStat.ino })) {
        slot.rewrite.abandon();
        doOnWalk(folder, name, slot.folder, slot.names, dataName, true);
        return;
    }
    // A second link to a file already handled: rewriting it again would apply the action
    // twice (an insertion doubled); a preview lists what the run would. Searching writes
    // nothing: every name is listed. A file with several names that each get a file of
    // their own is no second link: each name is rewritten once, from the old text.
    if (m_settings.Action != ActionKind::JustFind) {
        // Another name of a file guarded by a safety copy: the copy guards the file, not
        // the name beside it.
        if (const platform::FsError guarded = m_leftovers.otherNameOfGuarded(
                FileId { readStat.dev, readStat.ino }, folder.childPath(name));
            guarded.failed()) {
            report(guarded);
            m_state.ScannedCount.fetch_add(1);
            return;
        }
    }
    if (m_settings.Action != ActionKind::JustFind && !ownCopy(readStat)) {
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
        if (ownCopy(readStat))
            m_relinked.insert(FileId { readStat.dev, readStat.ino });
        if (m_undo)
            m_undo->keep(folder.path(), name, dataFolder, dataName, slot.rewrite, readStat);
        m_commit.holdReplaced(folder, dataFolder, slot.rewrite, readStat.dev);
    }
    if (slot.matched) {
        std::int64_t newSize = -1;
        if (!m_writes && m_settings.Action != ActionKind::JustFind) {
            newSize = slot.look.newSize;
            if (m_settings.Preview == RunPreview::Diff) {
                const std::string shownAs = RelativePath(m_rootPath, dataFolder.path(), dataName);
                // A large file's hunks are made here, in walk order: the worker kept none.
                if (!slot.look.largeDiff)
                    m_sink.fileChanges(shownAs, slot.look.hunks);
                else if (const auto failed
                         = StreamFileChanges(dataFolder, dataName, readStat, m_rewriter, m_sink,
                                             m_settings.ChangesInParts, shownAs);
                         failed.failed())
                    report(failed);
            }
        }
        listRow(folder, name, dataFolder, dataName, rewritten ? nullptr : &readStat, slot.matches,
                newSize, slot.encoding);
        m_state.ChangedCount.fetch_add(1);
    }
    m_state.ScannedCount.fetch_add(1);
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
    m_sink.summary({ m_settings.Action, m_state.ChangedCount, m_state.ScannedCount, false });
}

PipelineScope FolderWalk::pipelineScope() const
{
    PipelineScope scope = m_levels.scope().pipelineScope();
    scope.tellBytes = m_settings.BytesTold;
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
