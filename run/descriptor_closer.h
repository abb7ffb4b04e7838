#pragma once

// Closes descriptors on threads of its own. Closing the last descriptor of a file that lost
// its name (an original replaced by a rename) frees the file's blocks, and a file system
// mounted with `discard` then waits for the disk to trim them: a wait per file that would
// otherwise hold up the thread that closes. Several closers let these waits overlap. The
// queue is bounded: where the disk cannot keep up, the caller closes the next one itself
// rather than let descriptors pile up until the process may open no further file.

#include "platform/sys_call.h"
#include <condition_variable>
#include <cstddef>
#include <mutex>

#include <thread>
#include <vector>

namespace orvane {

class DescriptorCloser
{
public:
    // Up to `threads` threads (fewer when the system gives fewer, and no more than one
    // per core, or two on a smaller machine), at most `queued`
    // descriptors waiting for them. `closeFd` closes one (tests make it slow, as a disk that
    // trims is).
    DescriptorCloser(unsigned threads, std::size_t queued, int (*closeFd)(int) = platform::closeFd);
    ~DescriptorCloser(); // closes whatever is still queued, then returns
    DescriptorCloser(const DescriptorCloser &) = delete;
    DescriptorCloser &operator=(const DescriptorCloser &) = delete;

    // Queues `fd` to be closed, or closes it now when the queue is full or there is no
    // thread; the caller must not use it again.
    void close(int fd);
    // Threads actually started.
    std::size_t threads() const { return m_threads.size(); }

private:
    void loop();

    std::mutex m_mutex;
    std::condition_variable m_queued;
    std::vector<int> m_fds;
    const std::size_t m_maxQueued;
    int (*const m_closeFd)(int);
    unsigned m_idle = 0;
    bool m_quit = false;
    std::vector<std::thread> m_threads;
};

} // namespace orvane
