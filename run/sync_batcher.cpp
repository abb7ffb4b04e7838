#include "run/sync_batcher.h"

#include <system_error>
#include <unistd.h>

namespace orvane {

SyncBatcher::SyncBatcher(unsigned threads)
    : m_wantThreads(threads)
{
    m_noThread = threads == 0;
}

SyncBatcher::~SyncBatcher()
{
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_queued.notify_all();
    for (std::thread &thread : m_threads)
        thread.join();
}

bool SyncBatcher::startThreads()
{
    if (m_noThread)
        return false;
    if (!m_threads.empty())
        return true;
    m_threads.reserve(m_wantThreads);
    for (unsigned i = 0; i < m_wantThreads; ++i) {
        try {
            m_threads.emplace_back([this] { loop(); });
        } catch (const std::system_error &) {
            break; // fewer syncs at once
        }
    }
    m_noThread = m_threads.empty();
    return !m_noThread;
}

std::uint64_t SyncBatcher::syncFile(int fd)
{
    std::uint64_t ticket = 0;
    {
        std::lock_guard lock(m_mutex);
        if (!startThreads())
            return 0;
        m_files.push_back({ fd, State::Queued });
        ticket = m_firstTicket + m_files.size() - 1;
    }
    m_queued.notify_one();
    return ticket;
}

SyncBatcher::File *SyncBatcher::fileFor(std::uint64_t ticket)
{
    if (ticket < m_firstTicket || ticket - m_firstTicket >= m_files.size())
        return nullptr;
    return &m_files[ticket - m_firstTicket];
}

void SyncBatcher::trim()
{
    // Only files told to their caller (or dropped) go; one settled but not yet waited for
    // keeps its outcome.
    while (!m_files.empty() && m_files.front().state == State::Withdrawn) {
        m_files.pop_front();
        ++m_firstTicket;
        if (m_nextFile > 0)
            --m_nextFile;
    }
}

bool SyncBatcher::settled(std::uint64_t ticket) const
{
    std::lock_guard lock(m_mutex);
    if (ticket < m_firstTicket)
        return true;
    const File &file = m_files[ticket - m_firstTicket];
    return file.state != State::Queued && file.state != State::Syncing;
}

bool SyncBatcher::wait(std::uint64_t ticket)
{
    std::unique_lock lock(m_mutex);
    File *file = fileFor(ticket);
    if (!file)
        return false; // not the batcher's: the caller syncs
    m_settled.wait(lock, [&] {
        file = fileFor(ticket);
        return file->state != State::Queued && file->state != State::Syncing;
    });
    const bool ok = file->state == State::Synced;
    file->state = State::Withdrawn; // told once; its descriptor is the caller's again
    trim();
    return ok;
}

void SyncBatcher::withdraw(std::uint64_t ticket)
{
    std::unique_lock lock(m_mutex);
    File *file = fileFor(ticket);
    if (!file)
        return;
    if (file->state == State::Syncing)
        m_settled.wait(lock, [&] { return fileFor(ticket)->state != State::Syncing; });
    fileFor(ticket)->state = State::Withdrawn;
    trim();
}

bool SyncBatcher::syncFolder(const platform::Folder &folder, platform::FsError &error)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_folders.size() >= m_folderLimit || !startThreads())
            return platform::syncFolder(folder, error);
    }
    platform::Folder copy;
    if (!copy.duplicate(folder, error)) {
        error.clear();
        return platform::syncFolder(folder, error);
    }
    {
        std::lock_guard lock(m_mutex);
        m_folders.push_back(std::move(copy));
    }
    m_queued.notify_one();
    return true;
}

void SyncBatcher::takeFailures(std::vector<platform::FsError> &out, bool wait)
{
    std::unique_lock lock(m_mutex);
    if (wait) {
        m_settled.wait(lock, [&] {
            return m_folders.empty() && m_working == 0 && m_nextFile == m_files.size();
        });
    }
    for (platform::FsError &failure : m_failures)
        out.push_back(std::move(failure));
    m_failures.clear();
}

void SyncBatcher::loop()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_queued.wait(lock,
                      [&] { return m_quit || m_nextFile < m_files.size() || !m_folders.empty(); });
        if (m_nextFile < m_files.size()) {
            // A file first: the walk may be waiting to rename it.
            const std::size_t index = m_nextFile++;
            File &file = m_files[index];
            if (file.state != State::Queued)
                continue; // withdrawn before its turn
            file.state = State::Syncing;
            const int fd = file.fd;
            const std::uint64_t ticket = m_firstTicket + index;
            ++m_working;
            lock.unlock();
            // fsync, not fdatasync: the owner, mode and attributes copied onto the file must
            // be as durable as its bytes. No fault point here: the walk confirms each file
            // (SafeRewrite::markDurable), and faults are injected there, file by file.
            const bool ok = ::fsync(fd) == 0;
            lock.lock();
            --m_working;
            fileFor(ticket)->state = ok ? State::Synced : State::Failed;
            m_settled.notify_all();
            continue;
        }
        // Queued folders are synced even when quitting: their renames must become durable.
        if (m_folders.empty())
            return;
        platform::Folder folder = std::move(m_folders.front());
        m_folders.pop_front();
        ++m_working;
        lock.unlock();
        platform::FsError error;
        const bool ok = platform::syncFolder(folder, error);
        folder.close();
        lock.lock();
        --m_working;
        if (!ok)
            m_failures.push_back(std::move(error));
        m_settled.notify_all();
    }
}

} // namespace orvane
