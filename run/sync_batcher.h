#pragma once

// Everything a writing run does to make its changes durable, in one place.
//
// Temporary files: each is synced on its own (fdatasync), by a small pool of threads, so
// the syncs of many files overlap on the disk and none waits for data that is not the run's
// (a sync of the whole file system would also wait for every other program's unwritten
// data). The walk renames a file only once its own sync succeeded; a file whose sync failed
// or was never made is synced again by SafeRewrite::install(), which decides.
//
// Folders: each is synced once after its renames, in the background, so the walk does not
// wait a disk round trip per folder; the run waits for every one of them before it ends.
//
// Without threads (none could be had) every sync is made at once by the caller.

#include "platform/file_system.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace orvane {

class SyncBatcher
{
public:
    // `threads`: syncs that may be under way at once (0: every sync is made by the caller).
    explicit SyncBatcher(unsigned threads = kDefaultThreads);
    ~SyncBatcher(); // finishes every sync asked for
    SyncBatcher(const SyncBatcher &) = delete;
    SyncBatcher &operator=(const SyncBatcher &) = delete;

    static constexpr unsigned kDefaultThreads = 4;

    // Queues the sync of a finished temporary file, open as `fd`, which must stay open until
    // wait() or withdraw() for the ticket returned. 0: no thread takes it, the caller syncs.
    std::uint64_t syncFile(int fd);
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
    bool syncFolder(const platform::Folder &folder, platform::FsError &error);
    // At most `folders` queued (each holds a descriptor); 0 syncs every folder at once.
    void setFolderLimit(std::size_t folders) { m_folderLimit = folders; }
    // Moves the failed folder syncs so far into `out`; with `wait`, after every queued sync
    // (files and folders) is done.
    void takeFailures(std::vector<platform::FsError> &out, bool wait);

private:
    enum class State : unsigned char { Queued, Syncing, Synced, Failed, Withdrawn };
    struct File
    {
        int fd;
        State state;
    };

    void loop();
    bool startThreads(); // m_mutex held
    File *fileFor(std::uint64_t ticket); // m_mutex held; null once it left the window
    void trim(); // m_mutex held: drops settled files from the front

    const unsigned m_wantThreads;
    mutable std::mutex m_mutex;
    std::condition_variable m_queued;
    std::condition_variable m_settled;
    // Files by ticket: m_files[i] has ticket m_firstTicket + i. Settled ones at the front go.
    std::deque<File> m_files;
    std::uint64_t m_firstTicket = 1;
    std::size_t m_nextFile = 0; // in m_files: the next one to sync
    std::deque<platform::Folder> m_folders;
    std::vector<platform::FsError> m_failures;
    std::size_t m_folderLimit = 16;
    unsigned m_working = 0; // syncs under way
    bool m_noThread = false; // none could be started: every sync is made at once
    bool m_quit = false;
    std::vector<std::thread> m_threads; // started on the first sync
};

} // namespace orvane
