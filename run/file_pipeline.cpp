#include "run/file_pipeline.h"

#include "platform/sys_call.h"

#include <algorithm>
#include <cerrno>

namespace orvane {

namespace {

// Tasks done before the list of tasks is compacted.
constexpr std::size_t kCompactAfter = 4096;

// Threads that close replaced originals. Where freeing a file's blocks waits for the disk
// (a file system mounted with `discard` and no journal trims them there and then), the
// waits overlap; a disk takes a few at a time.
constexpr unsigned kClosers = 8;

// Address space a thread may come to take and still leave the run room to work in: its
// stack (8 MiB by default), a malloc arena of its own (64 MiB reserved), the buffers of the
// files in hand.
constexpr std::size_t kWorkerRoom = std::size_t(128) << 20;

} // namespace

FilePipeline::FilePipeline(const FileRewriters &rewriters, bool writes, unsigned workers,
                           std::size_t window, const std::atomic<bool> *running, RunPreview preview,
                           bool countFinds, std::size_t closing, SyncBatcher *durability,
                           Scope scope)
    : m_work(rewriters, writes, running, preview, countFinds, durability, scope)
    , m_window(std::max<std::size_t>(window, 1))
    , m_states(new std::atomic<State>[m_window])
{
    // Whatever can fail for want of memory comes before the first thread: an exception
    // from here on must not leave a thread running.
    m_slots.reserve(m_window);
    for (std::size_t i = 0; i < m_window; ++i) {
        m_slots.push_back(std::make_unique<Slot>());
        m_slots.back()->rewrite.setLinkedNames(scope.linkedNames);
        m_states[i].store(State::Free, std::memory_order_relaxed);
    }
    m_threads.reserve(workers);
    // Each thread that cannot be had (a process limit, or no memory for its stack) means one
    // worker fewer; with none, take() does every file on the walk's thread. One is not even
    // tried where its stack and malloc arena would leave the run no memory to work in: a
    // started thread that takes the last of it fails every file after.
    for (unsigned i = 0; i < workers; ++i) {
        if (!platform::addressSpaceFor(kWorkerRoom))
            break;
        try {
            m_threads.emplace_back([this] { workerLoop(); });
        } catch (const std::exception &) {
            break;
        }
    }
    if (m_work.writes()) {
        try {
            if (!m_threads.empty() && platform::addressSpaceFor(kWorkerRoom))
                m_closer = std::make_unique<DescriptorCloser>(kClosers, closing);
        } catch (const std::exception &) {
            // Without it, replaced originals are closed by the walk.
        }
    }
}

FilePipeline::~FilePipeline()
{
    reset();
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_workAvailable.notify_all();
    for (std::thread &thread : m_threads)
        thread.join();
    if (m_closer) {
        for (const std::unique_ptr<Slot> &slot : m_slots) {
            const int replaced = slot->rewrite.takeReplacedFd();
            if (replaced >= 0)
                m_closer->close(replaced);
        }
        m_closer.reset(); // returns once every one is closed
    }
}

unsigned FilePipeline::defaultWorkers(bool writes)
{
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // Reading and matching keep a core busy: one worker per core beside the walk's, which
    // does files itself whenever it would otherwise wait. Rewrites also wait on syncs, which
    // take the disk, not a core, so more workers overlap them.
    return writes ? std::max(4u, cores * 2) : std::max(1u, cores - 1);
}

void FilePipeline::add(std::shared_ptr<const platform::Folder> folder,
                       std::shared_ptr<const void> owner, std::span<const char *const> names)
{
    if (names.empty())
        return;
    bool wake = false;
    {
        std::lock_guard lock(m_mutex);
        // Everything before was taken and released: start the numbering again, so the
        // list of tasks stays as long as a few folders, not the whole run.
        if (!m_held && m_nextTake == m_tasks.size() && m_nextClaim == m_tasks.size()
            && m_busy == 0) {
            m_tasks.clear();
            m_nextTake = m_nextClaim = m_released = 0;
            m_unpublished = 0;
            for (std::size_t i = 0; i < m_window; ++i)
                m_states[i].store(State::Free, std::memory_order_relaxed);
        }
        // A long run with folders always listed ahead never drains: the tasks taken and
        // released go a whole number of windows at a time (so every task keeps its slot),
        // and the list stays as long as the work ahead, not the run.
        const std::size_t done = std::min({ m_nextTake, m_nextClaim, m_released });
        if (done >= kCompactAfter && done * 2 >= m_tasks.size()) {
            const std::size_t drop = done - done % m_window;
            m_tasks.erase(m_tasks.begin(), m_tasks.begin() + std::ptrdiff_t(drop));
            m_nextTake -= drop;
            m_nextClaim -= drop;
            m_released -= drop;
        }
        for (const char *name : names)
            m_tasks.push_back({ folder, owner, name });
        wake = m_idleWorkers > 0;
    }
    if (wake)
        m_workAvailable.notify_all();
}

FilePipeline::Slot &FilePipeline::take()
{
    release();
    const std::size_t index = m_nextTake++;
    const std::size_t slotIndex = index % m_window;
    Slot &slot = *m_slots[slotIndex];
    m_held = &slot;
    m_heldSlot = slotIndex;
    // The common case once the workers are ahead: done, no lock taken.
    if (m_states[slotIndex].load(std::memory_order_acquire) == State::Done)
        return slot;

    std::unique_lock lock(m_mutex);
    while (m_states[slotIndex].load() != State::Done) {
        if (m_nextClaim <= index) {
            // No worker has got this far: do it here rather than wait.
            m_nextClaim = index + 1;
            m_states[slotIndex].store(State::Claimed, std::memory_order_relaxed);
            Task task = std::move(m_tasks[index]);
            lock.unlock();
            work(task, slot, m_walkScratch);
            m_states[slotIndex].store(State::Done, std::memory_order_release);
            return slot;
        }
        // A worker has this file: rather than wait for it, do a later one meanwhile.
        if (helpOnce(lock))
            continue;
        if (m_idleWorkers > 0)
            m_workAvailable.notify_all();
        m_waiting.store(true);
        m_workDone.wait(lock, [&] {
            return m_states[slotIndex].load() == State::Done
                || (m_nextClaim < m_tasks.size() && m_nextClaim < m_released + m_window);
        });
        m_waiting.store(false);
    }
    return slot;
}

bool FilePipeline::helpOnce(std::unique_lock<std::mutex> &lock)
{
    m_released += m_unpublished; // let the workers have every free slot too
    m_unpublished = 0;
    if (m_nextClaim >= m_tasks.size() || m_nextClaim >= m_released + m_window)
        return false;
    const std::size_t later = m_nextClaim++;
    m_states[later % m_window].store(State::Claimed, std::memory_order_relaxed);
    Task task = std::move(m_tasks[later]);
    lock.unlock();
    work(task, *m_slots[later % m_window], m_walkScratch);
    m_states[later % m_window].store(State::Done);
    lock.lock();
    return true;
}

void FilePipeline::release()
{
    if (!m_held)
        return;
    // Workers never touch a slot that is done, so it is released without the lock. The
    // replaced original is closed now (or queued to be): kept in the slot until its next
    // file, it would hold a descriptor outside the budget.
    // The same goes for an in-place rewrite's unnamed safety copy, unless the walk kept it
    // for an undo.
    for (const int fd : { m_held->rewrite.takeReplacedFd(), m_held->rewrite.takeSafetyCopyFd() }) {
        if (fd < 0)
            continue;
        if (m_closer)
            m_closer->close(fd);
        else
            platform::closeFd(fd);
    }
    releaseSlot(*m_held);
    m_states[m_heldSlot].store(State::Free, std::memory_order_relaxed);
    m_held = nullptr;
    // Told to the workers a few at a time: a wake-up per file would cost more than the file.
    if (++m_unpublished >= std::max<std::size_t>(m_window / 8, 1))
        publishReleases();
}

void FilePipeline::publishReleases()
{
    bool wake = false;
    {
        std::lock_guard lock(m_mutex);
        m_released += m_unpublished;
        m_unpublished = 0;
        wake = m_idleWorkers > 0;
    }
    if (wake)
        m_workAvailable.notify_all();
}

void FilePipeline::reset()
{
    release();
    std::unique_lock lock(m_mutex);
    m_waiting.store(true);
    m_workDone.wait(lock, [&] { return m_busy.load() == 0; });
    m_waiting.store(false);
    // Work done ahead of a Stop that the walk never took: its temporary files go.
    for (std::size_t i = m_nextTake; i < m_nextClaim; ++i)
        releaseSlot(*m_slots[i % m_window]);
    for (std::size_t i = 0; i < m_window; ++i)
        m_states[i].store(State::Free, std::memory_order_relaxed);
    m_tasks.clear();
    m_nextTake = m_nextClaim = m_released = 0;
    m_unpublished = 0;
}

void FilePipeline::workerLoop()
{
    // A few files per claim, so the lock is taken once for several files.
    constexpr std::size_t kClaim = 4;
    Task tasks[kClaim];
    Scratch scratch;
    std::unique_lock lock(m_mutex);
    for (;;) {
        ++m_idleWorkers;
        m_workAvailable.wait(lock, [&] {
            return m_quit || (m_nextClaim < m_tasks.size() && m_nextClaim < m_released + m_window);
        });
        --m_idleWorkers;
        if (m_quit)
            return;
        const std::size_t first = m_nextClaim;
        const std::size_t count
            = std::min({ kClaim, m_tasks.size() - first, m_released + m_window - first });
        for (std::size_t i = 0; i < count; ++i) {
            m_states[(first + i) % m_window].store(State::Claimed, std::memory_order_relaxed);
            tasks[i] = std::move(m_tasks[first + i]); // the list may grow meanwhile
        }
        m_nextClaim = first + count;
        m_busy.fetch_add(count);
        lock.unlock();
        for (std::size_t i = 0; i < count; ++i) {
            work(tasks[i], *m_slots[(first + i) % m_window], scratch);
            // Done before the look at m_waiting (both sequentially consistent): either the
            // walk sees Done before it sleeps, or this sees it waiting and wakes it.
            m_states[(first + i) % m_window].store(State::Done);
            m_busy.fetch_sub(1);
            if (m_waiting.load()) {
                {
                    std::lock_guard wake(m_mutex);
                }
                m_workDone.notify_all();
            }
        }
        lock.lock();
    }
}

void FilePipeline::work(Task &task, Slot &slot, Scratch &scratch)
{
    // The slot keeps what its rewrite works in until it is released.
    slot.folder = std::move(task.folder);
    slot.names = std::move(task.owner);
    m_work(*slot.folder, task.name, slot, scratch);
}

bool FilePipeline::makeDurable(Slot &slot, platform::FsError &error)
{
    const std::uint64_t ticket = slot.syncTicket;
    if (ticket == 0)
        return true; // install() syncs it
    // While its sync is under way, do later files rather than wait idle.
    while (!m_work.durability()->settled(ticket)) {
        std::unique_lock workLock(m_mutex);
        if (!helpOnce(workLock))
            break;
    }
    const bool synced = m_work.durability()->wait(ticket);
    slot.syncTicket = 0;
    // A failed sync tells nothing for sure about this file: install() syncs it on its own and
    // reports what that gives.
    return !synced || slot.rewrite.markDurable(error);
}

void FilePipeline::releaseSlot(Slot &slot)
{
    // Its sync may be under way on the temporary file's descriptor, which abandon() closes.
    if (slot.syncTicket != 0) {
        m_work.durability()->withdraw(slot.syncTicket);
        slot.syncTicket = 0;
    }
    if (slot.rewrite.active())
        slot.rewrite.abandon();
    slot.prepared = false;
    slot.folder.reset();
    slot.names.reset();
}

} // namespace orvane
