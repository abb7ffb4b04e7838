#pragma once

// One run's walk over a folder tree. ExecuteRun makes one per run; it holds the buffers that
// are reused from file to file (listings, the file reader, the rewriter, the path text) and
// the set of files already handled.

#include "platform/file_system.h"
#include "platform/safe_rewrite.h"
#include "run/batch_run.h"
#include "run/descriptor_budget.h"
#include "run/file_pipeline.h"
#include "run/ignore_rules.h"
#include "run/result_row_builder.h"
#include "run/rewrite_committer.h"
#include "run/walk_scope.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <memory_resource>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace orvane {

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
    struct FileId
    {
        std::uint64_t dev;
        std::uint64_t ino;
        bool operator==(const FileId &) const = default;
    };
    struct FileIdHash
    {
        std::size_t operator()(const FileId &id) const noexcept
        {
            return std::hash<std::uint64_t>()(id.ino * 0x9E3779B97F4A7C15ULL ^ id.dev);
        }
    };

    struct Ahead;
    // Where a symbolic link of a queued folder leads: the folder that really holds its target
    // (shared by the links of that folder that lead into it) and the target's name there.
    struct LinkTarget
    {
        const platform::Folder *folder = nullptr;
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
        std::vector<std::unique_ptr<LinkTarget>> targets;
        std::vector<std::pair<FileId, std::unique_ptr<platform::Folder>>> folders;
        void clear()
        {
            targets.clear();
            folders.clear();
        }
    };
    // `listedAhead`: the folder was listed ahead, its files already queued.
    void WalkFolder(platform::Folder &folder, std::size_t depth, Ahead *listedAhead = nullptr);
    // Keeps the folders the walk holds on its way down within the budget: entering `depth`
    // closes the oldest ancestors beyond the share (never the search folder).
    void holdLevels(std::size_t depth);
    void closeLevel(std::size_t depth);
    // Back at `depth` from a subfolder: reopens its folder if it was closed, by name from
    // the search folder one level at a time (O_NOFOLLOW), each the same folder it was. False
    // when it is not (reported once): its remaining subfolders are not searched.
    bool regainLevel(std::size_t depth);
    // Visits the folder's own files; false when Stop was met before a further file.
    bool visitFiles(const platform::Folder &folder, const platform::FolderListing &listing,
                    std::size_t depth, bool queued);
    // Drops what was prepared ahead of a Stop.
    void stopFiles();
    // Notes the identity of each file with several names guarded by a safety copy here.
    // The hunks of a file too large for its worker to hold, streamed to the sink.
    void streamFileChanges(const platform::Folder &folder, const char *name,
                           const platform::FileStat &read);
    void guardOtherNames(const platform::Folder &folder, const platform::FolderListing &listing);
    // Notes which entries of the folder are files whose names pass the mask.
    // An entry's mark: kIgnored for a file passing the mask that an ignore file excludes.
    static constexpr char kPasses = 1;
    static constexpr char kIgnored = 2;
    void markPasses(const platform::FolderListing &listing, const IgnoreLevel *level,
                    std::vector<char> &passes) const;
    // Queues the folder's regular files that pass the mask, and the targets of its links
    // that pass it, in listing order; notes which entries pass.
    void queueFiles(const platform::Folder &folder, const platform::FolderListing &listing,
                    const IgnoreLevel *level, std::vector<const char *> &candidates,
                    std::vector<char> &passes, LinkTargets &links);
    // Follows the link `name` of `folder` beneath the search folder, without a path string
    // reaching outside it, to a regular file.
    // `atWalk`: the walk follows it now, holding its folder only while on it; otherwise a
    // folder beyond the budget's share defers it.
    void resolveLink(const platform::Folder &folder, const char *name, LinkTargets &links,
                     LinkTarget &target, bool atWalk = false);
    // Descriptors held for the folders that links of queued folders lead into.
    std::size_t heldLinkFolders() const;
    // The safety copies (".<name>.orvane-XXXXXXXX.orig") among the listing's entries.
    void findSafetyCopies(const platform::FolderListing &listing,
                          std::vector<std::size_t> &copies) const;
    // The safety copy among `copies` that belongs to `name`: its entry, or SIZE_MAX.
    static std::size_t safetyCopyOf(const platform::FolderListing &listing,
                                    const std::vector<std::size_t> &copies, std::string_view name);
    // The safety copy beside a link's target that belongs to it, if any (empty otherwise);
    // false with `error` when the folder could not be listed.
    bool safetyCopyInTargetFolder(const platform::Folder &folder, const FileId &id,
                                  std::string_view name, std::string &copy,
                                  platform::FsError &error);
    // Reports a leftover of an interrupted run the walk met, once: a temporary file older
    // than the run, or a safety copy (at its file, with how to restore from it).
    void reportLeftover(const platform::Folder &folder, const platform::FolderListing &listing,
                        std::size_t entry);
    void reportGuarded(const std::string &path, const platform::Folder &copyFolder,
                       std::string_view copy, std::string_view name, bool viaLink);
    // Opens and lists the next folders the walk will enter after this one's files, in walk
    // order, and queues their files, so the workers go on past the end of this folder and
    // each batched sync covers more files.
    void listAhead(std::size_t depth);
    void dropAhead();
    // The result of a file `pipeline` read, matched and prepared (`folder`/`name` as
    // listed, `dataFolder`/`dataName` where its bytes are: a link's target): the decisions
    // and the install are made here, in walk order.
    // `again`: the file was read anew by the walk after an earlier name of it got its own
    // copy (see m_relinked).
    void commitFile(FilePipeline &pipeline, const platform::Folder &folder, const char *name,
                    const platform::Folder &dataFolder, const char *dataName,
                    FilePipeline::Slot &slot, bool again = false);
    // Reads, matches and rewrites one file on the walk's own thread, in its turn.
    // False when stopped.
    bool doOnWalk(const platform::Folder &folder, const char *name,
                  const platform::Folder &dataFolder, const char *dataName, bool again);
    // A link of the folder being visited whose name passed the mask.
    bool visitLink(const platform::Folder &folder, const char *name);
    // A link deferred while queued: followed now and done on this thread.
    bool visitDeferredLink(const platform::Folder &folder, const char *name);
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
    // The file's path relative to the search path, for a diff's file names.
    std::string relativePath(const platform::Folder &folder, std::string_view name) const;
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
    const platform::FileFacts &m_facts;
    UndoStore *const m_undo; // null unless this run writes and is to be undoable
    const bool m_countFinds; // Just Find counts every occurrence for the sink
    const bool m_writes; // false for Just Find and for previews: nothing is opened for writing
    // A file with several names gets a new file for each name the run rewrites.
    const bool m_ownCopies;
    bool m_stopped = false; // a Stop left files of a folder unvisited
    std::string m_rootPath; // the search path made absolute
    // The search folder, and its absolute spellings (as typed, and with links resolved): an
    // absolute link text starting with one leads inside it.
    const platform::Folder *m_root = nullptr;
    std::vector<std::string> m_rootSpellings;
    // When the run started (the file system's coarse clock): a temporary file changed
    // before is a leftover; one changed since may be this run's own.
    std::int64_t m_startSec = 0;
    std::int64_t m_startNsec = 0;

    // One listing per depth, kept while the subfolders of that level are walked.
    std::vector<std::unique_ptr<platform::FolderListing>> m_listings;
    // The ignore rules in force per depth (null: none honoured).
    std::vector<IgnoreLevel::Ptr> m_ignoreAt;
    WalkScope m_scope;
    // Files with several names whose name in the tree got a file of its own this run: their
    // other names' change time moved with it, so a rewrite prepared ahead of that would be
    // refused as changed; such a name is read again when the walk gets to it.
    std::unordered_set<FileId, FileIdHash> m_relinked;
    // Folders on the way down from the search path, so a bind mount that loops back is not
    // walked forever.
    std::vector<FileId> m_ancestors;
    platform::FsError m_error;
    std::string m_filePath;
    ResultRowBuilder m_rows;
    // Installs in walk order and makes the renames durable; outlives the pipelines.
    RewriteCommitter m_commit;

    // Reading, matching and preparing rewrites ahead of the walk, on other threads.
    DescriptorBudget m_budget;
    FileRewriters m_rewriter;
    std::unique_ptr<FilePipeline> m_pipeline;
    std::vector<const char *> m_candidates; // the folder's regular files that pass the mask
    std::vector<char> m_passes; // per entry of the folder: its name passes
    LinkTargets m_links; // the folder's links, in listing order
    std::size_t m_nextLink = 0; // the next of m_links the visit meets
    mutable std::vector<std::size_t> m_copies; // the folder's safety copies, while marking
    std::vector<std::size_t> m_visitCopies; // the same for the folder being visited
    // Safety copies found in folders that link targets lie in, by folder, listed once.
    std::unordered_map<FileId, std::vector<std::string>, FileIdHash> m_copiesInTargetFolders;
    platform::FolderListing m_targetListing;
    // Per depth: the open folder, and the entry of the subfolder being walked.
    std::vector<platform::Folder *> m_folderAt;
    std::vector<std::size_t> m_subAt;
    // Levels from m_heldFrom to the current one (and the search folder) are open; those
    // above were closed with the identity recorded here, or lost: changed meanwhile.
    std::size_t m_heldFrom = 1;
    std::vector<FileId> m_levelIds;
    std::vector<char> m_lostAt;
    // Links whose folders found no descriptor left when they were queued, done at the walk.
    LinkTargets m_deferredLinks;
    std::unique_ptr<FilePipeline> m_walkPipeline;
    // The next folders of the walk, opened and listed ahead in walk order, their files queued.
    struct Ahead
    {
        enum Outcome : std::uint8_t { Listed, OpenFailed, ListFailed };
        Outcome outcome = Listed;
        FileId id {};
        platform::FsError error; // reported when the walk gets there, as it would have met it
        std::size_t parentDepth = 0;
        std::size_t entry = 0;
        std::unique_ptr<platform::Folder> folder;
        std::unique_ptr<platform::FolderListing> listing;
        std::vector<const char *> candidates;
        std::vector<char> passes;
        LinkTargets links;
        IgnoreLevel::Ptr ignore;
    };
    std::deque<Ahead> m_aheads;
    std::vector<std::unique_ptr<platform::FolderListing>> m_spareListings;
    void recycle(Ahead &ahead);
    // The path the walk will take, rebuilt for each listAhead: the walk's open folders, then
    // the folders listed ahead on the way. `sub`: the entry gone into, SIZE_MAX for none yet.
    struct PlanFrame
    {
        const platform::Folder *folder;
        const platform::FolderListing *listing;
        std::size_t sub;
        FileId id;
        bool listed; // false: could not be listed, so there is nothing to go into
        const IgnoreLevel *ignore;
    };
    std::vector<PlanFrame> m_plan;

    // Each file (device + inode) is handled once per run, however many links reach it.
    std::pmr::unsynchronized_pool_resource m_seenPool;
    std::pmr::unordered_set<FileId, FileIdHash> m_seen { &m_seenPool };
    // Files with several names guarded by a safety copy beside one of them: that name and
    // the copy, so that no other name of the file is rewritten either.
    std::unordered_map<FileId, std::pair<std::string, std::string>, FileIdHash> m_guarded;
    std::optional<FileId> m_stateFolder; // the program's own, never searched
};

} // namespace orvane
