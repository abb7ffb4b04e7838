#pragma once

// Works ahead of the walk, on worker threads: reads each file, asks the action whether it
// matches and, for a matched file of a writing action, streams the new text into a
// temporary file beside it, whose sync it hands to the run's SyncBatcher; the walk renames
// a file only once that sync succeeded. Nothing a worker does touches an original:
// the walk takes the results one by one in walk order and alone decides, after testing
// Running, whether a prepared rewrite is installed (renamed over the original) or dropped.
// So rows, counts and Stop stay exactly those of a sequential walk, while reading, matching
// and the slow syncs of many files overlap on the cores and the disk.

#include "platform/file_system.h"
#include "run/descriptor_closer.h"
#include "run/file_work.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace orvane {

class FilePipeline
{
public:
    // What was found and prepared for one file.
    using Slot = FileSlot;

    // `writes`: matched files get their rewrite prepared (every action but Just Find).
    // `workers`: threads beside the caller's; with 0 everything is done in take().
    // `window`: how many files the workers may run ahead of the walk.
    // `running`: when it turns false, no further file is started and a large rewrite in
    // hand stops between chunks; those files come out `stopped`.
    // `preview`, `countFinds`: what a run that does not write looks at (see lookAtFile).
    // `closing`: replaced originals that may wait for the closing threads; `durability`:
    // where prepared temporary files are synced (null: each by install(), on the walk).
    // A thread the system does not give means fewer workers (none: the walk does every
    // file) or closing at once: slower, never a failed run.
    // `scope`: whether binary files are left alone, and what a file with several names gets.
    using Scope = PipelineScope;
    FilePipeline(const FileRewriters &rewriters, bool writes, unsigned workers, std::size_t window,
                 const std::atomic<bool> *running = nullptr, RunPreview preview = RunPreview::None,
                 bool countFinds = false, std::size_t closing = 64,
                 SyncBatcher *durability = nullptr, Scope scope = {});
    ~FilePipeline();
    FilePipeline(const FilePipeline &) = delete;
    FilePipeline &operator=(const FilePipeline &) = delete;

    // Appends files of one folder, in walk order, behind those added before. Each task shares
    // `folder` and `names` (what holds the names' text), and hands them on to its slot, so
    // they stay valid for as long as the pipeline can use them, whatever the caller drops.
    void add(std::shared_ptr<const platform::Folder> folder, std::shared_ptr<const void> owner,
             std::span<const char *const> names);
    // For a caller that keeps `folder` and every name valid until they are taken and
    // released, or reset().
    void add(const platform::Folder &folder, std::span<const char *const> names)
    {
        add(std::shared_ptr<const platform::Folder>(std::shared_ptr<const void>(), &folder),
            nullptr, names);
    }
    // The next file in the order added. Done here when no worker has started it; while a
    // worker is on it, this thread does later files rather than wait idle. The slot taken
    // before is released.
    Slot &take();
    // Releases the slot taken last: an uninstalled rewrite is dropped. Call before its
    // folder closes.
    void release();
    // Files added but not taken yet.
    std::size_t pending() const
    {
        std::lock_guard lock(m_mutex);
        return m_tasks.size() - m_nextTake;
    }
    // Waits until the slot's temporary file is durable, so it may be installed, doing later
    // files meanwhile. False with `error` when that fails for this file (the rewrite is then
    // dropped). A sync that failed or was never made is left to install(), which decides.
    bool makeDurable(Slot &slot, platform::FsError &error);
    // Drops every file not taken: waits for the workers, removes prepared temporary files.
    // The originals were never touched.
    void reset();

    // Prepares files in place of the action (see FilePreparer). Before the first add(); must
    // outlive the pipeline's work.
    using Preparer = FilePreparer;
    void setPreparer(Preparer *preparer) { m_work.setPreparer(preparer); }

    // Workers for this machine: they also wait on syncs, which take the disk, not a core,
    // so there are more of them than cores.
    static unsigned defaultWorkers(bool writes);
    // Worker threads actually started.
    std::size_t workers() const { return m_threads.size(); }

private:
    // Claiming a task moves its shares out: to the thread doing it, then to its slot.
    struct Task
    {
        std::shared_ptr<const platform::Folder> folder;
        std::shared_ptr<const void> owner;
        const char *name = nullptr;
    };
    enum class State : unsigned char { Free, Claimed, Done };

    using Scratch = FileWork::Scratch;

    void workerLoop();
    // Does the next file nobody has claimed, on this thread; false when there is none.
    // Called with m_mutex held, which it releases while working.
    bool helpOnce(std::unique_lock<std::mutex> &lock);
    void work(Task &task, Slot &slot, Scratch &scratch);
    void releaseSlot(Slot &slot);

    FileWork m_work;
    const std::size_t m_window;

    std::vector<std::unique_ptr<Slot>> m_slots; // task index % window
    // Per slot; read without the lock by the walk, so a finished file costs it no lock.
    std::unique_ptr<std::atomic<State>[]> m_states;

    mutable std::mutex m_mutex; // guards what follows, up to the walk's own fields
    std::condition_variable m_workAvailable;
    std::condition_variable m_workDone;
    std::vector<Task> m_tasks;
    std::size_t m_nextClaim = 0; // the next task to claim, by a worker or the walk
    std::size_t m_released = 0; // tasks below this are released: their slots are free
    std::size_t m_idleWorkers = 0;
    bool m_quit = false;
    // Tasks claimed by workers and not done; and whether the walk waits for one of them.
    // Atomic, so a worker finishing a file takes the lock only when the walk waits.
    std::atomic<std::size_t> m_busy { 0 };
    std::atomic<bool> m_waiting { false };

    // The walk's own.
    std::size_t m_nextTake = 0; // the walk takes this one next
    Slot *m_held = nullptr; // taken last, not released yet
    std::size_t m_heldSlot = 0;
    std::size_t m_unpublished = 0; // releases not yet told to the workers
    void publishReleases();
    std::vector<std::thread> m_threads;
    Scratch m_walkScratch; // for the files the walk does itself
    // Replaced originals are closed there: freeing an old file's blocks can wait on the disk.
    std::unique_ptr<DescriptorCloser> m_closer;

public:
    // The threads that close replaced originals (null when none could be had).
    DescriptorCloser *closer() const { return m_closer.get(); }

private:
};

} // namespace orvane
