#pragma once

// Many syncs in flight from one thread, through io_uring: the kernel runs each fsync on a
// worker of its own pool (bounded by the machine: a few per core), where a thread of ours
// per sync would otherwise wait. The disk merges the cache flushes of syncs that arrive
// together, so keeping many under way matters more than who waits for them.
//
// One thread submits and reaps (io_uring's workers belong to the thread that submits);
// others may only wake it. Where the kernel refuses io_uring (too old, or turned off by
// /proc/sys/kernel/io_uring_disabled or a seccomp filter), open() fails and the caller
// keeps its threads.

#include "platform/file_system.h"
#include "platform/unique_fd.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace orvane::platform {

class SyncRing
{
public:
    struct Done
    {
        std::uint64_t tag;
        int error; // 0: synced; else the errno the sync failed with
    };

    SyncRing();
    ~SyncRing();
    SyncRing(const SyncRing &) = delete;
    SyncRing &operator=(const SyncRing &) = delete;

    // Room for `depth` syncs under way. False with `error` where io_uring cannot be had, or
    // where ORVANE_SYNC_THREADS is set in the environment (to run without it on purpose).
    bool open(unsigned depth, FsError &error);
    bool isOpen() const { return m_ring != nullptr; }

    // The ring's thread: starts an fsync of `fd` (which must stay open until it is reaped),
    // told back with `tag`. False with `error` when it could not be started.
    bool startSync(int fd, std::uint64_t tag, FsError &error);
    // The ring's thread: waits until at least one sync is over or wake() was called, and
    // appends those over to `out`. False with `error` when the wait failed.
    bool reap(std::vector<Done> &out, FsError &error);
    // Any thread: makes a reap() under way (or the next one) return.
    void wake();

private:
    bool armWake(FsError &error);

    struct Ring;
    std::unique_ptr<Ring> m_ring;
    UniqueFd m_wakeFd; // an eventfd, read through the ring while a reap waits
    bool m_wakeArmed = false;
    std::uint64_t m_wakeCount = 0; // where the ring reads the eventfd into
};

} // namespace orvane::platform
