/*
 * Runs folder syncs on one background thread started on first use, each through a duplicate of the
 * folder's descriptor queued under the mutex. The caller syncs at once when the queue is at its
 * limit, no duplicate can be made or no thread can be started. The thread keeps failures for
 * takeFailures, which can wait on m_idle until the queue is empty and no sync is in progress.
 */
#include "run/folder_syncer.h"

#include <system_error>

namespace orvane {

FolderSyncer::FolderSyncer() = default;

FolderSyncer::~FolderSyncer()
{
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_queued.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

bool FolderSyncer::sync(const platform::Folder &folder, platform::FsError &error)
{
    {
        std::lock_guard lock(m_mutex);
        // The limit bounds how many duplicated descriptors are held; with a limit of 0 every sync
        // is made here.
        if (m_noThread || m_queue.size() >= m_limit)
            return platform::syncFolder(folder, error);
    }
    platform::Folder copy;
    if (!copy.duplicate(folder, error)) {
        error.clear();
        return platform::syncFolder(folder, error);
    }
    {
        std::lock_guard lock(m_mutex);
        if (!m_thread.joinable()) {
            try {
                m_thread = std::thread([this] { loop(); });
            } catch (const std::system_error &) {
                m_noThread = true;
            }
        }
        if (!m_noThread)
            m_queue.push_back(std::move(copy));
    }
    // When no thread could be started the duplicate was not queued and is synced here.
    if (copy.isOpen())
        return platform::syncFolder(copy, error);
    m_queued.notify_one();
    return true;
}

void FolderSyncer::takeFailures(std::vector<platform::FsError> &out, bool wait)
{
    std::unique_lock lock(m_mutex);
    if (wait)
        m_idle.wait(lock, [&] { return m_queue.empty() && !m_working; });
    for (platform::FsError &failure : m_failures)
        out.push_back(std::move(failure));
    m_failures.clear();
}

void FolderSyncer::loop()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_queued.wait(lock, [&] { return m_quit || !m_queue.empty(); });
        // Queued syncs are finished even when quitting: the renames must become durable.
        if (m_queue.empty())
            return;
        platform::Folder folder = std::move(m_queue.front());
        m_queue.pop_front();
        // m_working stays true while the lock is released, so takeFailures with wait does not
        // return between the pop and the sync's result.
        m_working = true;
        lock.unlock();
        platform::FsError error;
        const bool ok = platform::syncFolder(folder, error);
        folder.close();
        lock.lock();
        if (!ok)
            m_failures.push_back(std::move(error));
        m_working = false;
        if (m_queue.empty())
            m_idle.notify_all();
    }
}

} // namespace orvane
