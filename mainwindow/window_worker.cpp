/*
 * Runs posted jobs one at a time, in order, on one thread that the first post starts, and that a
 * post after finish starts again. post appends under m_mutex and returns a ticket counting posts.
 * serve takes jobs from the front and raises m_done after each returns. waitFor sleeps until
 * m_done reaches its ticket.
 */
#include "mainwindow/window_worker.h"

#include <utility>

namespace orvane {

WindowWorker::~WindowWorker()
{
    finish();
}

std::uint64_t WindowWorker::post(std::function<void()> job)
{
    std::unique_lock lock(m_mutex);
    // After finish has joined the thread it is no longer joinable, so this post starts a fresh
    // thread and clears m_finishing.
    if (!m_thread.joinable()) {
        m_finishing = false;
        m_thread = std::thread([this] { serve(); }); // may throw: nothing is queued then
    }
    m_jobs.push_back(std::move(job));
    // Tickets start at 1 and match m_done: the third post's ticket 3 is reached once three jobs
    // have returned.
    const std::uint64_t ticket = ++m_posted;
    lock.unlock();
    m_queued.notify_one();
    return ticket;
}

void WindowWorker::waitFor(std::uint64_t ticket)
{
    std::unique_lock lock(m_mutex);
    m_returned.wait(lock, [&] { return m_done >= ticket; });
}

void WindowWorker::finish()
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_thread.joinable())
            return;
        m_finishing = true;
    }
    m_queued.notify_one();
    m_thread.join();
    m_thread = std::thread();
}

void WindowWorker::serve()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_queued.wait(lock, [this] { return !m_jobs.empty() || m_finishing; });
        // The queue is empty here only when m_finishing is set, so every queued job runs before
        // the thread ends.
        if (m_jobs.empty())
            return;
        std::function<void()> job = std::move(m_jobs.front());
        m_jobs.pop_front();
        lock.unlock();
        job();
        // What the job holds goes before it counts as returned.
        job = nullptr;
        lock.lock();
        ++m_done;
        // notify_all, since several waiters may wait on different tickets.
        m_returned.notify_all();
    }
}

} // namespace orvane
