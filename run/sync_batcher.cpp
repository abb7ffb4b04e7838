#include "run/sync_batcher.h"

#include "platform/sys_call.h"
#include "platform/unique_fd.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace orvane {

namespace {

// Files queued before a batch starts without being asked for: a sync costs about the same
// for one file as for many, so each covers as many as it can.
constexpr std::size_t kBatch = 32;
// Unwritten data of other programs a syncfs may wait for: about what the disk writes in a
// few tens of milliseconds. Beyond it, each file is synced on its own.
constexpr std::size_t kOthersSlack = std::size_t(32) << 20;
// Threads while files are synced in batches: one for the batch, one for folders meanwhile.
constexpr unsigned kBatchThreads = 2;
// Files synced one by one before the system's unwritten data is looked at again.
constexpr unsigned kRecheck = 16;

// The system's unwritten data in bytes (Dirty and Writeback of /proc/meminfo); SIZE_MAX
// when it cannot be told, so that nothing waits for data of unknown size.
std::size_t unwrittenBytes()
{
    const platform::UniqueFd fd(
        platform::retryOnSignal([] { return ::open("/proc/meminfo", O_RDONLY | O_CLOEXEC); }));
    if (!fd)
        return SIZE_MAX;
    char text[4096];
    const ssize_t got
        = platform::retryOnSignal([&] { return ::read(fd.get(), text, sizeof text - 1); });
    if (got <= 0)
        return SIZE_MAX;
    text[got] = '\0';
    std::size_t total = 0;
    int found = 0;
    for (const char *key : { "\nDirty:", "\nWriteback:" }) {
        const char *at = std::strstr(text, key);
        if (!at)
            continue;
        total += std::size_t(std::strtoull(at + std::strlen(key), nullptr, 10)) * 1024;
        ++found;
    }
    return found == 2 ? total : SIZE_MAX;
}

} // namespace

namespace {

// ORVANE_SYNC_EACH_FILE in the environment makes a run sync its files one by one as it does
// while others write (the power-cut test checks that way too), ORVANE_SYNC_THREADS without
// io_uring (platform/sync_ring.h).
SyncBatcher::Strategy chosen(SyncBatcher::Strategy strategy)
{
    if (strategy == SyncBatcher::Strategy::Auto && std::getenv("ORVANE_SYNC_EACH_FILE"))
        return SyncBatcher::Strategy::EachFile;
    return strategy;
}

} // namespace

SyncBatcher::SyncBatcher(unsigned threads, Strategy strategy, Engine engine)
    : m_wantThreads(threads)
    , m_strategy(chosen(strategy))
{
    m_noThread = threads == 0;
    m_mode.othersWriting = m_strategy == Strategy::EachFile;
    if (threads > 0 && engine == Engine::Ring) {
        m_ring.ring = std::make_unique<platform::SyncRing>();
        platform::FsError refused; // the threads then sync files one by one, as before
        if (!m_ring.ring->open(threads, refused))
            m_ring.ring.reset();
    }
    m_threads.reserve(m_ring.ring ? kBatchThreads : threads);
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

bool SyncBatcher::startThreads(unsigned count)
{
    if (m_noThread)
        return false;
    count = std::min(count, m_wantThreads);
    while (m_threads.size() < count) {
        try {
            m_threads.emplace_back([this] { loop(); });
        } catch (const std::system_error &) {
            m_wantThreads = unsigned(m_threads.size()); // fewer syncs at once
            break;
        }
    }
    m_noThread = m_threads.empty();
    return !m_noThread;
}

unsigned SyncBatcher::threadsWanted() const
{
    // With the ring, one thread keeps every sync of a single file under way.
    return m_mode.othersWriting && !m_ring.ring ? m_wantThreads : kBatchThreads;
}

void SyncBatcher::wakeRing()
{
    if (m_ring.woken || m_ring.syncing >= m_wantThreads)
        return; // it wakes anyway: told already, or on the next sync over
    m_ring.woken = true;
    m_ring.ring->wake();
}

std::uint64_t SyncBatcher::syncFile(int fd, std::uint64_t device, std::size_t bytes)
{
    std::uint64_t ticket = 0;
    bool wake = false;
    {
        std::lock_guard lock(m_mutex);
        if (!startThreads(threadsWanted()))
            return 0;
        m_files.push_back({ fd, device, bytes, State::Queued, {}, {} });
        m_queuedBytes += bytes;
        ticket = m_firstTicket + m_files.size() - 1;
        wake = m_mode.othersWriting || m_files.size() - m_nextFile >= kBatch;
        if (wake && m_ring.busy) {
            wakeRing();
            wake = false;
        }
    }
    if (wake)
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
    const bool queued = file->state == State::Queued;
    if (queued) {
        ++m_waiters; // a batch is due now, whatever its size
        m_queued.notify_all();
    }
    m_settled.wait(lock, [&] {
        file = fileFor(ticket);
        return file->state != State::Queued && file->state != State::Syncing;
    });
    if (queued)
        --m_waiters;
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

namespace {

void closeAll(std::vector<int> *fds, DescriptorCloser *closer)
{
    if (!fds)
        return;
    for (const int fd : *fds) {
        if (closer)
            closer->close(fd);
        else
            platform::closeFd(fd);
    }
    fds->clear();
}

} // namespace

void SyncBatcher::setCloser(DescriptorCloser *closer)
{
    std::unique_lock lock(m_mutex);
    m_settled.wait(lock, [&] { return m_closing == 0; });
    m_closer.store(closer);
}

void SyncBatcher::closeLetGo(std::unique_lock<std::mutex> &lock)
{
    if (m_closeNow.empty())
        return;
    std::vector<int> fds;
    fds.swap(m_closeNow);
    ++m_closing;
    lock.unlock();
    closeAll(&fds, m_closer.load());
    lock.lock();
    if (--m_closing == 0)
        m_settled.notify_all();
}

bool SyncBatcher::syncFolder(const platform::Folder &folder, std::uint64_t device,
                             platform::FsError &error, std::vector<int> *closeAfter)
{
    const std::size_t held = closeAfter ? closeAfter->size() : 0;
    const auto syncNow = [&] {
        const bool ok = platform::syncFolder(folder, error);
        closeAll(closeAfter, m_closer.load());
        return ok;
    };
    {
        std::lock_guard lock(m_mutex);
        if (m_folders.queued >= m_folders.limit
            || (held > 0 && m_folders.held + held > m_folders.heldLimit)
            || !startThreads(kBatchThreads))
            return syncNow();
    }
    platform::Folder copy;
    if (!copy.duplicate(folder, error)) {
        error.clear();
        return syncNow();
    }
    bool wake = false;
    {
        std::lock_guard lock(m_mutex);
        // In the queue with the files: a batch's syncfs covers its renames too. Nobody waits
        // for it; it is let go once synced.
        const int fd = copy.fd();
        m_files.push_back({ fd, device, 0, State::Queued, std::move(copy), {} });
        if (closeAfter) {
            m_files.back().closeAfter.swap(*closeAfter);
            m_folders.held += held;
        }
        ++m_folders.queued;
        wake = m_mode.othersWriting || m_files.size() - m_nextFile >= kBatch;
        if (wake && m_ring.busy) {
            wakeRing();
            wake = false;
        }
    }
    if (wake)
        m_queued.notify_one();
    return true;
}

void SyncBatcher::settle(File &file, bool ok, int errorCode)
{
    if (!file.folder.isOpen()) {
        file.state = ok ? State::Synced : State::Failed;
        return;
    }
    if (!ok) {
        platform::FsError failure;
        failure.set(errorCode, file.folder.path());
        m_failures.push_back(std::move(failure));
    }
    file.folder.close();
    // Renamed over or not, the originals go now: a failed sync is reported, and keeping them
    // would not make the renames durable.
    m_folders.held -= file.closeAfter.size();
    m_closeNow.insert(m_closeNow.end(), file.closeAfter.begin(), file.closeAfter.end());
    file.closeAfter.clear();
    --m_folders.queued;
    file.state = State::Withdrawn;
}

void SyncBatcher::takeFailures(std::vector<platform::FsError> &out, bool wait)
{
    std::unique_lock lock(m_mutex);
    if (wait) {
        ++m_waiters;
        m_queued.notify_all();
        m_settled.wait(lock, [&] { return m_working == 0 && m_nextFile == m_files.size(); });
        --m_waiters;
    }
    for (platform::FsError &failure : m_failures)
        out.push_back(std::move(failure));
    m_failures.clear();
}

bool SyncBatcher::ringIsMine() const
{
    // io_uring's workers belong to the thread that submits: one thread keeps the ring, so
    // that the syncs under way never take more of them than one thread's share.
    return !m_ring.ring || m_ring.owner == std::thread::id()
        || m_ring.owner == std::this_thread::get_id();
}

bool SyncBatcher::fileDue() const
{
    if (m_nextFile >= m_files.size())
        return false;
    if (m_mode.othersWriting)
        return !m_ring.busy && ringIsMine(); // the ring's thread takes every file
    // One batch at a time: files queued meanwhile wait for the next, so batches grow.
    return !m_mode.batchRunning
        && (m_quit || m_waiters > 0 || m_files.size() - m_nextFile >= kBatch);
}

void SyncBatcher::loop()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_queued.wait(lock, [&] { return fileDue() || (m_quit && m_nextFile >= m_files.size()); });
        if (fileDue()) {
            // A file first: the walk may be waiting to rename it.
            if (m_strategy == Strategy::EachFile
                || (m_mode.othersWriting && ++m_mode.sinceCheck < kRecheck)) {
                m_ring.ring ? syncInRing(lock) : syncOne(lock);
                continue;
            }
            m_mode.sinceCheck = 0;
            // Looked at without the lock: the other threads go on meanwhile.
            const std::size_t ours = m_queuedBytes;
            lock.unlock();
            const std::size_t unwritten = m_strategy == Strategy::Batches ? 0 : unwrittenBytes();
            lock.lock();
            m_mode.othersWriting = unwritten > ours + kOthersSlack;
            if (m_mode.othersWriting) {
                // Syncs of single files gain from many under way at once: the disk merges
                // their cache flushes and takes their writes together.
                startThreads(threadsWanted());
                m_queued.notify_all();
                // The lock was let go above: another thread may have taken the ring meanwhile,
                // and only one may ever submit to it or reap from it.
                if (!m_ring.ring)
                    syncOne(lock);
                else if (!m_ring.busy && ringIsMine())
                    syncInRing(lock);
            } else if (fileDue())
                syncBatch(lock);
            continue;
        }
        return; // quitting, and every file and folder is synced
    }
}

void SyncBatcher::skipTaken()
{
    while (m_nextFile < m_files.size() && m_files[m_nextFile].state != State::Queued)
        ++m_nextFile;
}

void SyncBatcher::syncOne(std::unique_lock<std::mutex> &lock)
{
    skipTaken();
    if (m_nextFile >= m_files.size())
        return;
    File &file = m_files[m_nextFile];
    const std::uint64_t ticket = m_firstTicket + m_nextFile++;
    file.state = State::Syncing;
    m_queuedBytes -= file.bytes;
    const int fd = file.fd;
    ++m_working;
    lock.unlock();
    // fsync, not fdatasync: the owner, mode and attributes copied onto the file must be as
    // durable as its bytes. No fault point here: the walk confirms each file
    // (SafeRewrite::markDurable), and faults are injected there, file by file.
    const bool ok = platform::retryOnSignal([&] { return ::fsync(fd); }) == 0;
    const int code = errno;
    lock.lock();
    settle(*fileFor(ticket), ok, code);
    closeLetGo(lock);
    // Only now: a caller that waited for every sync may unset the closer and let it go, so
    // the closes above must be over.
    --m_working;
    trim();
    m_settled.notify_all();
}

void SyncBatcher::syncInRing(std::unique_lock<std::mutex> &lock)
{
    m_ring.busy = true;
    m_ring.owner = std::this_thread::get_id();
    std::vector<platform::SyncRing::Done> done;
    bool more = true; // files queued are started; false once others stopped writing
    for (;;) {
        while (more && m_ring.syncing < m_wantThreads) {
            skipTaken();
            if (m_nextFile >= m_files.size())
                break;
            File &file = m_files[m_nextFile];
            const std::uint64_t ticket = m_firstTicket + m_nextFile++;
            file.state = State::Syncing;
            m_queuedBytes -= file.bytes;
            platform::FsError refused;
            if (!m_ring.ring->startSync(file.fd, ticket, refused)) {
                settle(file, false, refused.code); // a file is synced again by its install
                continue;
            }
            ++m_ring.syncing;
            ++m_working;
            if (m_strategy == Strategy::Auto && ++m_mode.sinceCheck >= kRecheck) {
                m_mode.sinceCheck = 0;
                const std::size_t ours = m_queuedBytes;
                lock.unlock();
                const std::size_t unwritten = unwrittenBytes();
                lock.lock();
                m_mode.othersWriting = unwritten > ours + kOthersSlack;
                more = m_mode.othersWriting; // else the next files go in a batch
            }
        }
        if (m_ring.syncing == 0)
            break;
        m_ring.woken = false; // files queued from now on wake the wait below
        lock.unlock();
        done.clear();
        // A failed wait (nothing but a signal can make it fail here) is made again: the
        // syncs under way are told only through it.
        platform::FsError failed;
        m_ring.ring->reap(done, failed);
        lock.lock();
        for (const platform::SyncRing::Done &over : done) {
            --m_ring.syncing;
            --m_working;
            settle(*fileFor(over.tag), over.error == 0, over.error);
        }
        closeLetGo(lock);
        trim();
        m_settled.notify_all();
    }
    closeLetGo(lock);
    m_ring.busy = false;
    m_settled.notify_all();
    m_queued.notify_all(); // a batch may be due
}

void SyncBatcher::syncBatch(std::unique_lock<std::mutex> &lock)
{
    skipTaken();
    if (m_nextFile >= m_files.size())
        return;
    // The queued files of one file system, in the order queued; one of another waits for
    // the next batch.
    const std::uint64_t device = m_files[m_nextFile].device;
    const int fd = m_files[m_nextFile].fd;
    const std::uint64_t first = m_firstTicket + m_nextFile;
    while (m_nextFile < m_files.size()) {
        File &file = m_files[m_nextFile];
        if (file.state == State::Queued) {
            if (file.device != device)
                break;
            file.state = State::Syncing;
            m_queuedBytes -= file.bytes;
        }
        ++m_nextFile;
    }
    const std::uint64_t end = m_firstTicket + m_nextFile;
    m_mode.batchRunning = true;
    ++m_working;
    lock.unlock();
    // Covers every file taken: each was complete before it was queued. Its descriptor stays
    // open: a file taken is not let go until its sync is over.
    const bool ok = platform::retryOnSignal([&] { return ::syncfs(fd); }) == 0;
    const int code = errno;
    lock.lock();
    m_mode.batchRunning = false;
    for (std::uint64_t ticket = first; ticket < end; ++ticket) {
        File *file = fileFor(ticket);
        if (file && file->state == State::Syncing)
            settle(*file, ok, code);
    }
    closeLetGo(lock);
    --m_working; // after the closes, as above
    trim();
    m_settled.notify_all();
    m_queued.notify_all(); // the next batch may start
}

} // namespace orvane
