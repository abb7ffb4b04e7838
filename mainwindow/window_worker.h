#pragma once

// A worker thread of the window: long work a user asks for (a run, an undo, the reading of a
// file's changes) is done there, in the order it was asked for, so the window never freezes
// and never starts a thread per request.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace orvane {

class WindowWorker
{
public:
    WindowWorker() = default;
    // Does what is still queued, then ends the thread.
    ~WindowWorker();
    WindowWorker(const WindowWorker &) = delete;
    WindowWorker &operator=(const WindowWorker &) = delete;

    // Queues `job`; the thread starts with the first one. Returns the job's ticket. Throws
    // std::system_error when no thread can be started (a process or memory limit); the job
    // is then not queued.
    std::uint64_t post(std::function<void()> job);
    // Waits until the job with `ticket`, and so every job before it, has returned.
    void waitFor(std::uint64_t ticket);
    // As the destructor: what is queued is done, and the thread ends.
    void finish();

private:
    void serve();

    std::mutex m_mutex;
    std::condition_variable m_queued;
    std::condition_variable m_returned;
    std::deque<std::function<void()>> m_jobs;
    std::uint64_t m_posted = 0;
    std::uint64_t m_done = 0;
    bool m_finishing = false;
    std::thread m_thread;
};

} // namespace orvane
