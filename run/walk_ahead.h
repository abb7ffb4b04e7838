#pragma once

// Queues folders' files for the pipeline's workers: the folder the walk is in, and the next
// folders it will enter, opened and listed ahead in walk order, so the workers go on past
// the end of a folder and each batched sync covers more files. Owns the pipeline: dropping
// what was listed ahead resets it first, and every task shares the folder and listing (or
// link target) it points into, so nothing it uses goes away under it.

#include "platform/file_system.h"
#include "run/file_id.h"
#include "run/file_pipeline.h"
#include "run/ignore_rules.h"
#include "run/leftover_rules.h"
#include "run/link_follower.h"
#include "run/run_sink.h"
#include "run/run_types.h"
#include "run/walk_levels.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace orvane {

// What queueing a folder found, per entry: whether its name passes, and where its links lead.
struct FolderMarks
{
    // An entry's mark: kIgnored for a file passing the mask that an ignore file excludes.
    static constexpr char kPasses = 1;
    static constexpr char kIgnored = 2;
    std::vector<char> passes;
    LinkTargets links;
    std::vector<std::size_t> copies; // the folder's safety copies, while it is visited
};

class WalkAhead
{
public:
    // A folder opened and listed ahead of the walk, its files queued.
    struct Ahead
    {
        enum Outcome : std::uint8_t { Listed, OpenFailed, ListFailed };
        Outcome outcome = Listed;
        FileId id {};
        platform::FsError error; // reported when the walk gets there, as it would have met it
        std::size_t parentDepth = 0;
        std::size_t entry = 0;
        std::shared_ptr<platform::Folder> folder;
        std::shared_ptr<platform::FolderListing> listing;
        FolderMarks marks;
        IgnoreLevel::Ptr ignore;
    };

    WalkAhead(const RunSettings &settings, const std::atomic<bool> &running, WalkLevels &levels,
              LinkFollower &links, LeftoverRules &leftovers);
    ~WalkAhead();

    // The run's pipeline; `foldersAhead`: how many folders may be listed ahead at once.
    void start(std::unique_ptr<FilePipeline> pipeline, std::size_t foldersAhead);
    // Drops everything queued and lets the pipeline's workers go.
    void end();
    FilePipeline &pipeline() { return *m_pipeline; }
    FilePipeline *pipelineIfAny() { return m_pipeline.get(); }
    // The marks of the folder the walk is in.
    FolderMarks &current() { return m_current; }

    // Queues the regular files of `folder` that pass the mask, and the targets of its links
    // that pass it, in listing order; notes which entries pass in `marks`.
    void queue(const std::shared_ptr<platform::Folder> &folder,
               const std::shared_ptr<platform::FolderListing> &listing, const IgnoreLevel *level,
               FolderMarks &marks);
    // Notes which entries of the folder are files whose names pass the mask.
    void mark(const platform::FolderListing &listing, const IgnoreLevel *level,
              std::vector<char> &passes);
    // Opens and lists the next folders the walk will enter after the files of the folder at
    // `depth`, in walk order, and queues their files.
    void listAhead(std::size_t depth);
    // The folder listed ahead for the subfolder `entry` of the folder at `depth`, if it is
    // the next one: taken out, its marks made current.
    bool takeNext(std::size_t depth, std::size_t entry, Ahead &taken);
    // Drops what was listed ahead, with every task not taken.
    void drop();
    // Keeps the listing of a folder the walk is done with for the next folder listed ahead.
    void recycle(std::shared_ptr<platform::FolderListing> listing);

private:
    // Descriptors held for the folders that links of queued folders lead into.
    std::size_t heldLinkFolders() const;

    const RunSettings &m_settings;
    const std::atomic<bool> &m_running;
    WalkLevels &m_levels;
    LinkFollower &m_links;
    LeftoverRules &m_leftovers;
    std::unique_ptr<FilePipeline> m_pipeline;
    std::size_t m_foldersAhead = 0;
    FolderMarks m_current;
    std::deque<Ahead> m_aheads;
    std::vector<std::shared_ptr<platform::FolderListing>> m_spareListings;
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
    std::vector<const char *> m_candidates; // a folder's regular files that pass the mask
    std::vector<std::size_t> m_copies; // a folder's safety copies, while marking
};

} // namespace orvane
