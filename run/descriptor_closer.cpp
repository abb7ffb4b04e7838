#include "run/descriptor_closer.h"

#include <algorithm>
#include <system_error>
#include <unistd.h>

namespace orvane {

DescriptorCloser::DescriptorCloser(unsigned threads, std::size_t queued, int (*closeFd)(int))
    : m_maxQueued(queued)
    , m_closeFd(closeFd)
{
    // One per core at most: beyond that the trims only queue up at the disk (4 to 32
    // closing threads measured the same), and the run's threads stay bounded by the machine.
    threads = std::min(threads, std::max(2u, std::thread::hardware_concurrency()));
    // Before any thread starts: a failure here must not leave one running.
    if (threads > 0)
        m_fds.reserve(queued);
    m_threads.reserve(threads);
    for (unsigned i = 0; i < threads && queued > 0; ++i) {
        try {
            m_threads.emplace_back([this] { loop(); });
        } catch (const std::system_error &) {
            break; // no further thread to be had (a process or memory limit): close with fewer
        }
    }
}

DescriptorCloser::~DescriptorCloser()
{
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_queued.notify_all();
    for (std::thread &thread : m_threads)
        thread.join();
    for (const int fd : m_fds) // without threads
        m_closeFd(fd);
}

void DescriptorCloser::close(int fd)
{
    if (m_threads.empty()) {
        m_closeFd(fd);
        return;
    }
    bool wake;
    {
        std::lock_guard lock(m_mutex);
        if (m_fds.size() >= m_maxQueued) {
            wake = false;
        } else {
            m_fds.push_back(fd); // reserved in the constructor: no allocation here
            fd = -1;
            wake = m_idle > 0;
        }
    }
    if (fd >= 0) {
        m_closeFd(fd);
        return;
    }
    if (wake)
        m_queued.notify_one();
}

void DescriptorCloser::loop()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        ++m_idle;
        m_queued.wait(lock, [&] { return m_quit || !m_fds.empty(); });
        --m_idle;
        if (m_fds.empty())
            return; // quit, and nothing left
        const int fd = m_fds.back();
        m_fds.pop_back();
        lock.unlock();
        m_closeFd(fd);
        lock.lock();
    }
}

} // namespace orvane
