#pragma once

// Everything a writing run does to make its changes durable, in one place.
//
// Temporary files: while the system holds little unwritten data besides the run's own, the
// files queued are made durable in batches, one syncfs for all those of a file system (on
// most disks a sync costs about the same whatever it covers). When other programs have much
// unwritten data (a download, a build, a disk image), a syncfs would wait for all of it: the
// files are then synced one by one (fsync), many at once so their syncs overlap and none
// waits for data that is not the run's: through io_uring from one thread, or by a pool of
// threads where the kernel refuses io_uring. The walk renames a file only once a sync
// that started after it was complete succeeded; a file whose sync failed or was never made
// is synced again by SafeRewrite::install(), which decides.
//
// Folders: each is synced once after its renames, in the background (covered by the next
// batch, or an fsync of its own), so the walk does not wait a disk round trip per folder; the
// run waits for every one of them before it ends.
//
// Without threads (none could be had) every sync is made at once by the caller.

#include "platform/file_system.h"
#include "platform/sync_ring.h"
#include "run/descriptor_closer.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace orvane {

class SyncBatcher
{
public:
    // How temporary files are synced: as told above, or always one way (for tests).
    enum class Strategy : unsigned char { Auto, Batches, EachFile };
    // What keeps syncs of single files under way at once: io_uring where the kernel gives it
    // (else threads), or always threads (for tests: both must give the same durability).
    enum class Engine : unsigned char { Ring, Threads };
    // `threads`: syncs that may be under way at once (0: every sync is made by the caller);
    // two threads are started as needed, and with the thread pool up to `threads` while
    // files are synced one by one.
    explicit SyncBatcher(unsigned threads = kDefaultThreads, Strategy strategy = Strategy::Auto,
                         Engine engine = Engine::Ring);
    ~SyncBatcher(); // finishes every sync asked for
    SyncBatcher(const SyncBatcher &) = delete;
    SyncBatcher &operator=(const SyncBatcher &) = delete;

    // Measured here (bench/RESULTS.md): syncs of single files went faster up to 32 at once.
    // Through io_uring this many are submitted; the kernel runs them on its own workers, a
    // few per core at most.
    static constexpr unsigned kDefaultThreads = 32;
    // Whether single files are synced through io_uring.
    bool usesRing() const { return m_ring.ring != nullptr; }

    // Queues the sync of a finished temporary file, open as `fd`, on file system `device`,
    // holding `bytes`; `fd` must stay open until wait() or withdraw() for the ticket
    // returned. 0: no thread takes it, the caller syncs.
    std::uint64_t syncFile(int fd, std::uint64_t device, std::size_t bytes);
    // Whether the file's sync is over (synced or failed); never blocks.
    bool settled(std::uint64_t ticket) const;
    // Waits for the file's sync: true once it is durable, false when its sync failed (the
    // caller then syncs it itself, which reports why).
    bool wait(std::uint64_t ticket);
    // The file will not be installed: its sync is dropped if not started, else waited for,
    // so its descriptor may be closed.
    void withdraw(std::uint64_t ticket);

    // Queues a sync of `folder` after renames in it (through a duplicate of its descriptor,
    // so the caller may close it). When the queue is full, no thread can be had or no
    // duplicate made, syncs at once instead; false with `error` when that fails.
    // `closeAfter`: descriptors of the originals those renames replaced, closed (and taken
    // out of the vector) only once the sync is over. Until the renames are durable a power
    // cut may give the names back to those originals, so their blocks must not be freed for
    // other files to take (ext4 with data=writeback reuses them at once).
    bool syncFolder(const platform::Folder &folder, std::uint64_t device, platform::FsError &error,
                    std::vector<int> *closeAfter = nullptr);
    // Replaced originals held here at most (beyond it a folder is synced at once).
    void setHeldLimit(std::size_t descriptors) { m_folders.heldLimit = descriptors; }
    // Where they go once their folder is synced: closing one frees its blocks, which on a
    // disk that trims takes a while; null closes them on the syncing thread. The closer must
    // outlive every sync queued while it is set. Returns once no thread is closing through
    // the closer set before, so that one may go.
    void setCloser(DescriptorCloser *closer);
    // At most `folders` queued (each holds a descriptor); 0 syncs every folder at once.
    void setFolderLimit(std::size_t folders) { m_folders.limit = folders; }
    // Moves the failed folder syncs so far into `out`; with `wait`, after every queued sync
    // (files and folders) is done.
    void takeFailures(std::vector<platform::FsError> &out, bool wait);

private:
    enum class State : unsigned char { Queued, Syncing, Synced, Failed, Withdrawn };
    struct File
    {
        int fd;
        std::uint64_t device;
        std::size_t bytes;
        State state;
        platform::Folder folder; // open for a folder's sync, which owns its descriptor `fd`
        std::vector<int> closeAfter; // a folder's: closed once it is synced
    };

    void loop();
    // m_mutex held for each: whether a thread should take files now; the next queued file
    // synced on its own; the queued files of the first one's file system with one syncfs.
    bool fileDue() const;
    bool ringIsMine() const; // m_mutex held: this thread may keep the ring going
    void skipTaken();
    // Records the outcome of a sync for a file (told by wait()) or a folder (failures).
    void settle(File &file, bool ok, int errorCode);
    void syncOne(std::unique_lock<std::mutex> &lock);
    // Keeps the queued files' syncs under way in the ring until none is left or others
    // stopped writing; one thread at a time.
    void syncInRing(std::unique_lock<std::mutex> &lock);
    void wakeRing(); // m_mutex held: a file was queued
    unsigned threadsWanted() const; // m_mutex held
    void syncBatch(std::unique_lock<std::mutex> &lock);
    bool startThreads(unsigned count); // up to `count` in all; m_mutex held
    File *fileFor(std::uint64_t ticket); // m_mutex held; null once it left the window
    void trim(); // m_mutex held: drops settled files from the front

    unsigned m_wantThreads;
    const Strategy m_strategy;
    mutable std::mutex m_mutex;
    std::condition_variable m_queued;
    std::condition_variable m_settled;
    // Files by ticket: m_files[i] has ticket m_firstTicket + i. Settled ones at the front go.
    std::deque<File> m_files;
    std::uint64_t m_firstTicket = 1;
    std::size_t m_nextFile = 0; // in m_files: the next one to sync
    std::size_t m_queuedBytes = 0; // of the files queued and not taken
    std::size_t m_waiters = 0; // callers waiting for a queued file: a batch is due now
    struct Mode
    {
        bool batchRunning = false; // a syncfs is under way
        bool othersWriting = false; // much unwritten data is not the run's: file by file
        unsigned sinceCheck = 0; // files synced one by one since the last look
    } m_mode;
    struct Folders
    {
        std::size_t queued = 0; // folders in m_files not synced yet
        std::size_t limit = 16;
        std::size_t heldLimit = 256;
        std::size_t held = 0; // descriptors in the closeAfter of queued folders
    } m_folders;
    std::vector<platform::FsError> m_failures;
    std::vector<int> m_closeNow; // let go by settle(), closed once the lock is given up
    std::atomic<DescriptorCloser *> m_closer { nullptr };
    // Closes what settle() let go; m_mutex held on entry and on return.
    void closeLetGo(std::unique_lock<std::mutex> &lock);
    unsigned m_closing = 0; // threads in closeLetGo, which has the closer in hand
    unsigned m_working = 0; // syncs under way
    struct Ring
    {
        std::unique_ptr<platform::SyncRing> ring; // null: the threads sync files one by one
        unsigned syncing = 0; // syncs under way in it
        bool busy = false; // a thread keeps it going
        bool woken = false; // told of files queued since that thread last woke
        std::thread::id owner; // the one thread that submits to it, once one did
    } m_ring;
    bool m_noThread = false; // none could be started: every sync is made at once
    bool m_quit = false;
    std::vector<std::thread> m_threads; // started on the first sync
};

} // namespace orvane
