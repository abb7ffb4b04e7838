#include "run/file_pipeline.h"

#include "text/binary_check.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <unistd.h>

namespace orvane {

namespace {

// Streams a matched file's new text into its rewrite. The temporary file is created only
// once the action says the file matched, so an unmatched file is never opened for writing.
class PrepareInto final : public RewriteOutput
{
public:
    PrepareInto(platform::SafeRewrite &rewrite, const platform::Folder &folder, const char *name,
                platform::FileReader &original, platform::FsError &error,
                const std::atomic<bool> *running, bool skipBinary)
        : m_rewrite(rewrite)
        , m_folder(folder)
        , m_name(name)
        , m_original(original)
        , m_error(error)
        , m_running(running)
        , m_skipBinary(skipBinary)
    {
    }

    // The rewrite takes the reader's descriptor of the original, not a copy of it. A binary
    // file is told at its first match, so a text file that does not match costs nothing.
    void begin() override
    {
        if (m_skipBinary && LooksBinary(m_original.content())) {
            m_binary = true;
            return;
        }
        m_started = m_rewrite.begin(m_folder, m_name, m_original, m_error,
                                    platform::SafeRewrite::Original::Take);
    }
    // A failed write is remembered by the rewrite and reported by finish(). After a Stop the
    // rest of a large file is not written: the temporary file is dropped anyway.
    void append(std::string_view bytes) override
    {
        if (!m_started || m_stopped)
            return;
        if (m_running && !m_running->load(std::memory_order_relaxed)) {
            m_stopped = true;
            return;
        }
        m_rewrite.append(bytes);
    }
    void edit(std::size_t, std::size_t, std::span<const std::string_view>) override { ++m_edits; }
    bool started() const { return m_started; }
    bool stopped() const { return m_stopped; }
    bool binary() const { return m_binary; }
    std::int64_t edits() const { return m_edits; }

private:
    platform::SafeRewrite &m_rewrite;
    const platform::Folder &m_folder;
    const char *m_name;
    platform::FileReader &m_original;
    platform::FsError &m_error;
    const std::atomic<bool> *m_running;
    const bool m_skipBinary;
    bool m_binary = false;
    bool m_started = false;
    bool m_stopped = false;
    std::int64_t m_edits = 0;
};

// A reader that once held a very large file gives that memory back, so the threads do not
// keep large buffers alive.
constexpr std::size_t kKeptBuffer = std::size_t(1) << 20;
// What a rewrite writes out at a time.
constexpr std::size_t kWriteBuffer = std::size_t(256) << 10;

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
    : m_rewriters(rewriters)
    , m_writes(writes)
    , m_window(std::max<std::size_t>(window, 1))
    , m_running(running)
    , m_preview(preview)
    , m_countFinds(countFinds)
    , m_durability(writes ? durability : nullptr)
    , m_skipBinary(scope.skipBinary)
    , m_tellBytes(scope.tellBytes)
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
    if (m_writes) {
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

void FilePipeline::add(const platform::Folder &folder, std::span<const char *const> names)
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
            m_tasks.push_back({ &folder, name });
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
            const Task task = m_tasks[index];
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
    const Task task = m_tasks[later];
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
            ::close(fd);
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
            tasks[i] = m_tasks[first + i]; // the list may grow meanwhile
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

void FilePipeline::work(const Task &task, Slot &slot, Scratch &scratch)
{
    slot.error.clear();
    slot.readOk = false;
    slot.matched = false;
    slot.prepared = false;
    slot.stopped = false;
    slot.binary = false;
    slot.refused = false;
    slot.encoding = Encoding::Utf8;
    slot.matches = 0;

    // After a Stop no further file is read or written: the walk will not take it.
    if (m_running && !m_running->load(std::memory_order_relaxed)) {
        slot.stopped = true;
        return;
    }
    try {
        prepare(task, slot, scratch);
    } catch (const std::bad_alloc &) {
        // No memory for this file's buffers: it fails alone, the run goes on.
        if (slot.rewrite.active())
            slot.rewrite.abandon();
        scratch.reader.close();
        scratch.reader.trimBuffer(0);
        slot.readOk = slot.matched = slot.prepared = false;
        try {
            slot.error.set(ENOMEM, task.folder->childPath(task.name));
        } catch (const std::bad_alloc &) {
            slot.error.code = ENOMEM; // not even the message fits; the walk reports the code
        }
    }
}

void FilePipeline::prepare(const Task &task, Slot &slot, Scratch &scratch)
{
    platform::FileReader &reader = scratch.reader;
    if (m_preparer) {
        if (!scratch.writeBuffer)
            scratch.writeBuffer = std::make_unique_for_overwrite<char[]>(kWriteBuffer);
        m_preparer->prepare(*task.folder, task.name, slot, reader, scratch.writeBuffer.get(),
                            kWriteBuffer);
        if (slot.prepared && m_durability && slot.rewrite.mode() == platform::RewriteMode::Rename)
            slot.syncTicket = m_durability->syncFile(slot.rewrite.tempFd(), slot.stat.dev,
                                                     slot.rewrite.written());
        reader.close();
        reader.trimBuffer(kKeptBuffer);
        return;
    }
    if (!reader.read(*task.folder, task.name, slot.error, platform::Links::NoFollow, m_running)) {
        slot.stopped = reader.stopped(); // a large file given up at a Stop
        reader.trimBuffer(kKeptBuffer);
        return;
    }
    slot.readOk = true;
    slot.stat = reader.stat();
    const std::string_view text = reader.content();
    // The action with its texts in this file's encoding and line breaks.
    const FileRewriters::Choice choice = m_rewriters.forText(text);
    const ActionRewriter &rewriter = *choice.rewriter;
    slot.encoding = choice.encoding;
    // Whether a file is binary matters only once it matched: decided then, from the bytes in
    // hand, so a text file that does not match pays nothing for it.
    const auto leftAlone = [&] {
        if (!slot.matched || !m_skipBinary || !LooksBinary(text))
            return false;
        slot.binary = true;
        slot.matched = false;
        slot.matches = 0;
        return true;
    };
    if (choice.insertUnwritable) {
        // Written with a substitute for what it cannot hold, the file would lose text: a
        // file the action matches is refused and left as it was.
        slot.matched = rewriter.matches(text);
        if (!leftAlone() && slot.matched) {
            slot.matched = false;
            slot.refused = true;
            slot.error.refuse(task.folder->childPath(task.name), UnwritableText(slot.encoding));
        }
    } else if (!m_writes && m_preview == RunPreview::None && !m_countFinds) {
        slot.matched = rewriter.matches(text);
        leftAlone();
    } else if (!m_writes) {
        lookAtFile(rewriter, text, m_preview, m_countFinds, slot.look);
        slot.matched = slot.look.matched;
        slot.matches = slot.look.matches;
        leftAlone();
    } else {
        if (!scratch.writeBuffer)
            scratch.writeBuffer = std::make_unique_for_overwrite<char[]>(kWriteBuffer);
        slot.rewrite.lendBuffer(scratch.writeBuffer.get(), kWriteBuffer);
        PrepareInto out(slot.rewrite, *task.folder, task.name, reader, slot.error, m_running,
                        m_skipBinary);
        slot.matched = rewriter.apply(text, out);
        slot.matches = out.edits();
        if (out.binary()) {
            slot.binary = true;
            slot.matched = false;
            slot.matches = 0;
        } else if (out.stopped()) {
            slot.rewrite.abandon();
            slot.matched = false;
            slot.stopped = true;
        } else if (slot.matched) {
            // Written here, ahead of the walk, and synced beside the syncs of the files
            // around it; the walk renames it only after that.
            if (out.started() && slot.rewrite.finish(slot.error, platform::SyncMode::Later)) {
                slot.prepared = true;
                // Only a temporary file beside the original is on the original's file system,
                // which a batch's syncfs covers; one in the state folder (an in-place
                // rewrite) is synced by install() itself.
                if (m_durability && slot.rewrite.mode() == platform::RewriteMode::Rename)
                    slot.syncTicket = m_durability->syncFile(slot.rewrite.tempFd(), slot.stat.dev,
                                                             slot.rewrite.written());
            } else {
                slot.rewrite.abandon();
            }
        }
    }
    // Without a legacy choice, a listed file that is not valid UTF-8 was read as bytes.
    if (m_tellBytes && slot.matched && slot.encoding == Encoding::Utf8
        && m_rewriters.options().legacy == Encoding::Bytes && !IsValidUtf8(text))
        slot.encoding = Encoding::Bytes;
    // The rewrite holds its own descriptor of the original; the facts read stay for the walk.
    reader.close();
    reader.trimBuffer(kKeptBuffer);
}

bool FilePipeline::makeDurable(Slot &slot, platform::FsError &error)
{
    const std::uint64_t ticket = slot.syncTicket;
    if (ticket == 0)
        return true; // install() syncs it
    // While its sync is under way, do later files rather than wait idle.
    while (!m_durability->settled(ticket)) {
        std::unique_lock workLock(m_mutex);
        if (!helpOnce(workLock))
            break;
    }
    const bool synced = m_durability->wait(ticket);
    slot.syncTicket = 0;
    // A failed sync tells nothing for sure about this file: install() syncs it on its own and
    // reports what that gives.
    return !synced || slot.rewrite.markDurable(error);
}

void FilePipeline::releaseSlot(Slot &slot)
{
    // Its sync may be under way on the temporary file's descriptor, which abandon() closes.
    if (slot.syncTicket != 0) {
        m_durability->withdraw(slot.syncTicket);
        slot.syncTicket = 0;
    }
    if (slot.rewrite.active())
        slot.rewrite.abandon();
    slot.prepared = false;
}

} // namespace orvane
