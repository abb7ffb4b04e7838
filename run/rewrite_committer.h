#pragma once

// Puts prepared rewrites in place, one at a time in the run's order, and makes them durable:
// the same for a run and for the undo of one. A rewrite is installed only once its temporary
// file is durable; the renames of a folder are made durable by one sync of the folder, in
// the background, and what those renames replaced stays open until that sync is over (until
// then a power cut may give the names back to the originals, whose blocks must not be taken
// by other files meanwhile). Failures of those syncs go to the run's sink.

#include "platform/file_system.h"
#include "platform/unique_fd.h"
#include "run/file_pipeline.h"
#include "run/run_sink.h"
#include "run/run_types.h"
#include "run/sync_batcher.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvane {

class RewriteCommitter
{
public:
    explicit RewriteCommitter(RunSink &sink);
    // Every folder sync is waited for; what is still held is closed.
    ~RewriteCommitter();
    // Waits for every sync and unsets the closer: before the closer goes.
    void settle();
    RewriteCommitter(const RewriteCommitter &) = delete;
    RewriteCommitter &operator=(const RewriteCommitter &) = delete;

    // Shares of the run's descriptors: folders queued for a background sync, and originals
    // held until their folder is synced (beyond it the folder is synced at once).
    void setShares(std::size_t syncing, std::size_t held);
    // Where held originals go once their folder is synced (null: closed on the syncing
    // thread). Unset before the closer goes.
    void setCloser(DescriptorCloser *closer) { m_durability.setCloser(closer); }
    // Where the pipelines queue the syncs of the temporary files they prepare.
    SyncBatcher &durability() { return m_durability; }

    // Installs the rewrite prepared in `slot` once its temporary file is durable (doing later
    // files of `pipeline` meanwhile). False with `error` when that fails: the rewrite is
    // dropped and the file left as it was.
    bool install(FilePipeline &pipeline, FilePipeline::Slot &slot, platform::FsError &error);
    // After install() (and after an undo took what it keeps): what `rewrite` replaced is held
    // until the renames of `dataFolder`, where it was installed, are durable. `listedIn`: the
    // folder the file was listed in; its renames are synced together, once the walk is done
    // with it (syncPending) or another folder comes; a link's target in a folder of its own
    // is synced at once in the background.
    void holdReplaced(const platform::Folder &listedIn, const platform::Folder &dataFolder,
                      platform::SafeRewrite &rewrite, std::uint64_t device);
    // Queues the sync of the folder with renames not yet synced; before it closes.
    void syncPending();
    // Tells the folder syncs that failed so far; with `wait`, once every sync is over.
    void reportSyncFailures(bool wait);

private:
    void report(const platform::FsError &error);

    RunSink &m_sink;
    // Outlives the pipelines, which hand it their files.
    SyncBatcher m_durability;
    const platform::Folder *m_renamedIn = nullptr; // folder with renames not yet synced
    std::uint64_t m_renamedDevice = 0; // the file system it lies on
    std::vector<platform::UniqueFd> m_replacedOpen; // originals replaced in it
    std::size_t m_heldLimit = 1;
    platform::FsError m_error;
    std::vector<platform::FsError> m_syncErrors;
};

} // namespace orvane
