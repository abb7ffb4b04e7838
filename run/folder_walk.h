#pragma once

// One run's walk over a folder tree. ExecuteRun makes one per run. The walk itself, the
// decision on each file and what is reported are here; the open folders on the way down
// (WalkLevels), the folders listed ahead and the pipeline (WalkAhead), links (LinkFollower)
// and what interrupted runs left (LeftoverRules) are rooms of their own.

#include "platform/file_system.h"
#include "platform/safe_rewrite.h"
#include "run/file_id.h"
#include "run/file_pipeline.h"
#include "run/leftover_rules.h"
#include "run/link_follower.h"
#include "run/result_row_builder.h"
#include "run/rewrite_committer.h"
#include "run/run_sink.h"
#include "run/run_types.h"
#include "run/walk_ahead.h"
#include "run/walk_levels.h"

#include <cstdint>
#include <memory>
#include <memory_resource>
#include <string>
#include <unordered_set>
#include <vector>

namespace orvane {

namespace platform {
class FileFacts;
}
class UndoStore;

class FolderWalk
{
public:
    // `undo`: where a writing run keeps what it takes to undo it (none: nothing is kept).
    FolderWalk(const RunSettings &settings, RunState &state, RunSink &sink,
               const platform::FileFacts &facts, UndoStore *undo = nullptr);
    ~FolderWalk();

    // The whole run: the search path's folder and, with subfolders included, its tree.
    void run();

private:
    // Enters `folder` (reached as `id`) at `depth`: lists it, visits its files and walks its
    // subfolders. `listedAhead`: the folder was listed ahead, its files already queued.
    void WalkFolder(std::shared_ptr<platform::Folder> folder, const FileId &id, std::size_t depth,
                    WalkAhead::Ahead *listedAhead = nullptr);
    // Back at `depth` from a subfolder: false when its folder is lost (told once).
    bool regainLevel(std::size_t depth);
    // Visits the own files of the folder at `depth`; false when Stop was met before a further
    // file.
    bool visitFiles(std::size_t depth, bool queued);
    // Drops what was prepared ahead of a Stop.
    void stopFiles();
    // The result of a file `pipeline` read, matched and prepared (`folder`/`name` as
    // listed, `dataFolder`/`dataName` where its bytes are: a link's target): the decisions
    // and the install are made here, in walk order.
    // `again`: the file was read anew by the walk after an earlier name of it got its own
    // copy (see m_relinked).
    void commitFile(FilePipeline &pipeline, const platform::Folder &folder, const char *name,
                    const platform::Folder &dataFolder, const char *dataName,
                    FilePipeline::Slot &slot, bool again = false);
    // Reads, matches and rewrites one file on the walk's own thread, in its turn; its task
    // shares `dataFolder` and `dataOwner` (what holds `dataName`). False when stopped.
    bool doOnWalk(const platform::Folder &folder, const char *name,
                  std::shared_ptr<const platform::Folder> dataFolder,
                  std::shared_ptr<const void> dataOwner, const char *dataName, bool again);
    // A link of the folder being visited whose name passed the mask.
    bool visitLink(const std::shared_ptr<platform::Folder> &folder, const char *name);
    // A link deferred while queued: followed now and done on this thread.
    bool visitDeferredLink(const std::shared_ptr<platform::Folder> &folder, const char *name);
    // A link whose target was not queued: the failure on its way, or the safety copy beside
    // its target, is reported and the link counted as searched; otherwise nothing.
    void reportUnqueuedLink(const LinkTarget &target);
    // `unchanged` holds the facts as read when the file was not rewritten; otherwise they
    // are taken anew.
    // `newSize`: the size a preview says the file would have, or -1.
    void listRow(const platform::Folder &folder, const char *name,
                 const platform::Folder &dataFolder, const char *dataName,
                 const platform::FileStat *unchanged, std::int64_t matches, std::int64_t newSize,
                 Encoding encoding);
    // A file with several names gets a new file for each of its names the run rewrites.
    bool ownCopy(const platform::FileStat &stat) const
    {
        return m_settings.HardLinks == HardLinkMode::Copy && stat.nlink > 1;
    }
    bool alreadySeen(const platform::FileStat &stat);
    void remember(const platform::FileStat &stat);
    void writeSummary();
    void report(const platform::FsError &error);
    // What the run's pipelines leave alone and tell.
    PipelineScope pipelineScope() const;
    void report(const std::string &path, std::string reason);
    void setFilePath(const platform::Folder &folder, std::string_view name);

    const RunSettings &m_settings;
    RunState &m_state;
    RunSink &m_sink;
    UndoStore *const m_undo; // null unless this run writes and is to be undoable
    const bool m_writes; // false for Just Find and for previews: nothing is opened for writing
    bool m_stopped = false; // a Stop left files of a folder unvisited
    std::string m_rootPath; // the search path made absolute

    // The open folders from the search folder down, and what may be entered.
    WalkLevels m_levels;
    // What interrupted runs left, and the files their safety copies guard.
    LeftoverRules m_leftovers;
    LinkFollower m_links;
    // Files with several names whose name in the tree got a file of its own this run: their
    // other names' change time moved with it, so a rewrite prepared ahead of that would be
    // refused as changed; such a name is read again when the walk gets to it.
    std::unordered_set<FileId, FileIdHash> m_relinked;
    platform::FsError m_error;
    std::string m_filePath;
    ResultRowBuilder m_rows;
    // Installs in walk order and makes the renames durable; outlives the pipelines.
    RewriteCommitter m_commit;

    // Reading, matching and preparing rewrites ahead of the walk, on other threads.
    FileRewriters m_rewriter;
    std::unique_ptr<FilePipeline> m_walkPipeline;
    // The folder being visited and the folders listed ahead of it, their files queued for
    // the pipeline it owns.
    WalkAhead m_ahead;

    // Each file (device + inode) is handled once per run, however many links reach it.
    std::pmr::unsynchronized_pool_resource m_seenPool;
    std::pmr::unordered_set<FileId, FileIdHash> m_seen { &m_seenPool };
};

} // namespace orvane
