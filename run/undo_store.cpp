#include "run/undo_store.h"

#include "platform/file_facts.h"
#include "platform/rewrite_names.h"
#include "platform/safe_rewrite.h"
#include "platform/sys_call.h"
#include "run/descriptor_budget.h"
#include "run/descriptor_closer.h"
#include "run/file_pipeline.h"
#include "run/file_preview.h"
#include "run/result_row_builder.h"
#include "run/rewrite_committer.h"
#include "text/file_rewriters.h"
#include "text/text_rewrite.h"
#include "text/unified_diff.h"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <span>
#include <unistd.h>
#include <unordered_map>
#include <utility>

namespace orvane {

namespace {

// More open descriptors than this make no undo better, and a window that holds them between
// runs leaves the rest of the desktop's limit alone.
constexpr std::size_t kMaxShare = std::size_t(1) << 16;
constexpr std::size_t kCopyChunk = std::size_t(1) << 20;
// Files an undo hands its pipeline ahead of the one it installs: as a run lists ahead, so
// that each batched sync covers many files.
constexpr std::size_t kFilesAhead = 2048;
// Threads that close the contents from before once restored: closing the last descriptor of
// an unnamed file frees its blocks, which waits for a disk that trims.
constexpr unsigned kReleasers = 4;
// What a worker reads a content from before through, into the rewrite's own buffer.
constexpr std::size_t kRestoreChunk = std::size_t(64) << 10;

// An unnamed file on a disk (not tmpfs, which would hold the contents in memory): in the
// state folder, else in /var/tmp. Where O_TMPFILE is not supported, a file made and
// unlinked at once.
platform::UniqueFd openSpillFile(platform::FsError &error)
{
    platform::FsError unused; // the fallbacks below are tried whatever the reason
    platform::UniqueFd fd = platform::createUnnamedStateFile(unused);
    if (fd)
        return fd;
    fd.reset(platform::retryOnSignal(
        [] { return ::open("/var/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); }));
    if (fd)
        return fd;
    char name[] = "/var/tmp/orvane-undo-XXXXXX";
    fd.reset(platform::retryOnSignal([&] { return ::mkostemp(name, O_CLOEXEC); }));
    if (fd) {
        platform::retryOnSignal([&] { return ::unlink(name); });
        return fd;
    }
    error.refuse("/var/tmp",
                 "no unnamed file could be made to hold it (" + platform::errorText(errno) + ")");
    return fd;
}

// Copies `size` bytes from `in` at `inOffset` to `out` at `outOffset`.
bool copyRange(int in, std::uint64_t inOffset, int out, std::uint64_t outOffset, std::uint64_t size,
               std::string &buffer)
{
    loff_t from = static_cast<loff_t>(inOffset);
    loff_t to = static_cast<loff_t>(outOffset);
    std::uint64_t left = size;
    // In the kernel where it can (no copy through this process, a reflink on some file
    // systems); otherwise through a buffer.
    while (left > 0) {
        const ssize_t done = platform::retryOnSignal(
            [&] { return ::copy_file_range(in, &from, out, &to, left, 0); });
        if (done > 0) {
            left -= std::uint64_t(done);
            continue;
        }
        if (done == 0)
            return false; // the source is shorter than it was
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            return false;
        break;
    }
    if (left > 0 && buffer.size() < kCopyChunk)
        buffer.resize(kCopyChunk);
    while (left > 0) {
        const ssize_t got = platform::readSome(
            in, buffer.data(), std::min<std::uint64_t>(left, buffer.size()), off_t(from));
        if (got <= 0)
            return false;
        if (!platform::writeFully(out, buffer.data(), std::size_t(got), off_t(to)))
            return false;
        from += got;
        to += got;
        left -= std::uint64_t(got);
    }
    return true;
}

} // namespace

UndoStore::UndoStore() = default;

UndoStore::~UndoStore()
{
    release();
}

void UndoStore::beginRun(const RunSettings &settings)
{
    std::lock_guard lock(m_mutex);
    releaseLocked();
    m_settings = settings;
    m_runPending = false;
}

std::size_t UndoStore::beginWritingRun(const RunSettings &settings, std::size_t limit,
                                       std::size_t inUse)
{
    std::size_t held = 0;
    {
        std::lock_guard lock(m_mutex);
        m_pendingSettings = settings;
        m_runPending = true;
        held = m_open + (m_spillFd ? 1 : 0);
    }
    // The run counts what is held now as in use until it goes, so both never hold more than
    // the limit: the store takes nothing of its new share before it lets go of the old.
    return takeShare(limit, inUse > held ? inUse - held : 0);
}

std::size_t UndoStore::takeShare(std::size_t limit, std::size_t inUse)
{
    std::lock_guard lock(m_mutex);
    // Half of what is free: the run works in the other half.
    const std::size_t free = limit > inUse ? limit - inUse : 0;
    m_share = std::min({ free / 2, kMaxShare, m_testLimit });
    return m_share;
}

void UndoStore::limitDescriptors(std::size_t descriptors)
{
    std::lock_guard lock(m_mutex);
    m_testLimit = descriptors;
    m_share = std::min(m_share, descriptors);
}

void UndoStore::keep(const std::string &listedFolder, std::string_view listedName,
                     const platform::Folder &folder, const char *name,
                     platform::SafeRewrite &rewrite, const platform::FileStat &before)
{
    std::lock_guard lock(m_mutex);
    if (m_runPending) {
        // The run's first file: what the last run left goes now.
        releaseLocked();
        m_settings = std::move(m_pendingSettings);
        m_runPending = false;
    }
    Entry entry;
    entry.name = name;
    entry.listedFolder = listedFolder;
    entry.listedName = listedName;
    entry.installed = rewrite.installedStat().stamp();
    entry.size = std::uint64_t(std::max<std::int64_t>(before.size, 0));

    platform::FileStat folderStat;
    if (!platform::statOpenFile(folder.fd(), folderStat)) {
        entry.why = "its folder could not be looked at (" + platform::errorText(errno) + ")";
        m_entries.push_back(std::move(entry));
        return;
    }
    const std::pair<std::uint64_t, std::uint64_t> id { folderStat.dev, folderStat.ino };
    auto found = m_folderIds.find(id);
    if (found == m_folderIds.end()) {
        FolderRef ref;
        ref.dev = id.first;
        ref.ino = id.second;
        ref.path = folder.path();
        platform::FsError ignored; // without a descriptor, the path finds it again
        if (haveDescriptor() && ref.folder.duplicate(folder, ignored))
            ++m_open;
        found = m_folderIds.emplace(id, std::uint32_t(m_folders.size())).first;
        m_folders.push_back(std::move(ref));
    }
    entry.folder = found->second;

    // An in-place rewrite leaves the content from before in its (now unnamed) safety copy; a
    // rename leaves it in the replaced original. Kept open while the share lasts; beyond it,
    // copied, and the descriptor left to the run to close (on its closing threads).
    const int fd = rewrite.oldContentFd();
    if (fd < 0) {
        entry.why = "its content from before the run was not kept";
    } else if (haveDescriptor()) {
        entry.fd.reset(rewrite.takeSafetyCopyFd());
        if (!entry.fd)
            entry.fd.reset(rewrite.takeReplacedFd());
        entry.held = true;
        ++m_open;
    } else {
        platform::FsError notKept;
        entry.held = spill(fd, entry.size, entry.offset, notKept);
        if (!entry.held)
            entry.why = notKept.reason;
        if (entry.held)
            ++m_spilled;
    }
    if (entry.held)
        m_bytes += entry.size;
    m_entries.push_back(std::move(entry));
}

bool UndoStore::spill(int fd, std::uint64_t size, std::uint64_t &offset, platform::FsError &error)
{
    if (!m_spillFd) {
        m_spillFd = openSpillFile(error);
        if (!m_spillFd)
            return false;
    }
    offset = m_spillSize;
    std::string buffer;
    if (!copyRange(fd, 0, m_spillFd.get(), offset, size, buffer)) {
        error.refuse(
            "", "its content from before could not be kept (" + platform::errorText(errno) + ")");
        // Cut back what was copied of it. Unchecked on purpose: the next file is copied at
        // m_spillSize all the same, so a failure costs only disk space until the store goes.
        (void)platform::truncateFd(m_spillFd.get(), off_t(m_spillSize));
        return false;
    }
    m_spillSize += size;
    return true;
}

void UndoStore::release()
{
    std::lock_guard lock(m_mutex);
    releaseLocked();
}

void UndoStore::releaseLocked()
{
    m_entries.clear(); // closes their contents
    m_entries.shrink_to_fit();
    m_folders.clear();
    m_folders.shrink_to_fit();
    m_folderIds.clear();
    m_spillFd.reset();
    m_spillSize = 0;
    m_open = 0;
    m_bytes = 0;
    m_spilled = 0;
}

UndoStore::Totals UndoStore::totals() const
{
    std::lock_guard lock(m_mutex);
    Totals totals;
    for (const Entry &entry : m_entries)
        totals.files += entry.held ? 1 : 0;
    totals.bytes = m_bytes;
    totals.descriptors = m_open + (m_spillFd ? 1 : 0);
    totals.spilled = m_spilled;
    return totals;
}

bool UndoStore::empty() const
{
    std::lock_guard lock(m_mutex);
    return m_entries.empty();
}

bool UndoStore::takeHeld(const std::string &listedFolder, std::string_view listedName,
                         HeldContent &held, platform::FsError &error) const
{
    std::lock_guard lock(m_mutex);
    const auto found = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry &entry) {
        return entry.held && entry.listedName == listedName && entry.listedFolder == listedFolder;
    });
    const std::string path = platform::joinPath(listedFolder, listedName);
    if (found == m_entries.end()) {
        error.refuse(path, "The content from before the last run is no longer held for this file.");
        return false;
    }
    // A descriptor of its own: the file (an unnamed one) stays readable through it after the
    // store closes its own.
    const int from = found->fd ? found->fd.get() : m_spillFd.get();
    const int fd = platform::retryOnSignal([&] { return ::fcntl(from, F_DUPFD_CLOEXEC, 0); });
    if (fd < 0) {
        error.set(errno, path);
        return false;
    }
    HeldContent taken;
    taken.fd.reset(fd);
    taken.path = path;
    taken.offset = found->fd ? 0 : found->offset;
    taken.size = found->size;
    taken.settings = m_settings;
    held = std::move(taken);
    return true;
}

bool UndoStore::changesFrom(const HeldContent &held, std::string &hunks, platform::FsError &error,
                            const std::atomic<bool> *keepGoing)
{
    hunks.clear();
    std::string old;
    old.resize(held.size);
    std::uint64_t done = 0;
    while (done < held.size) {
        if (keepGoing && !keepGoing->load())
            return false;
        const ssize_t got = platform::readSome(
            held.fd.get(), old.data() + done,
            std::min<std::uint64_t>(held.size - done, kCopyChunk * 16), off_t(held.offset + done));
        if (got < 0) {
            error.set(errno, held.path);
            return false;
        }
        if (got == 0) {
            error.refuse(held.path, "its content from before is shorter than it was");
            return false;
        }
        done += std::uint64_t(got);
    }
    // The run's own action over the bytes it read: exactly the edits it wrote.
    const FileRewriters rewriters(
        held.settings.Action, held.settings.FindText, held.settings.InsertText,
        held.settings.EndText,
        TextOptions { held.settings.LegacyEncoding, held.settings.AnyLineBreak });
    const FileRewriters::Choice choice = rewriters.forText(old);
    // Shown to a person: a file in another encoding is decoded, with the same action on the
    // decoded text, which makes the same edits (they were whole characters).
    const bool decode = choice.encoding != Encoding::Utf8 && choice.encoding != Encoding::Bytes;
    const std::string decoded = decode ? DecodeForDisplay(old, choice.encoding) : std::string();
    const std::string_view shown = decode ? std::string_view(decoded) : std::string_view(old);
    const ActionRewriter &rewriter
        = decode ? *rewriters.forText(decoded).rewriter : *choice.rewriter;
    // The window shows them whole: built in one pass, whatever the file's size.
    hunks.clear();
    DiffOutput out(shown, hunks);
    rewriter.apply(shown, out);
    out.finish();
    return true;
}

bool UndoStore::changesOf(const std::string &listedFolder, std::string_view listedName,
                          std::string &hunks, platform::FsError &error) const
{
    hunks.clear();
    HeldContent held;
    return takeHeld(listedFolder, listedName, held, error) && changesFrom(held, hunks, error);
}

bool UndoStore::reopen(const FolderRef &ref, platform::Folder &folder,
                       platform::FsError &error) const
{
    // Found again by its path, and used only if it is the very folder the run wrote in.
    if (!folder.open(ref.path, error, platform::Links::NoFollow))
        return false;
    platform::FileStat opened;
    if (!platform::statOpenFile(folder.fd(), opened) || opened.dev != ref.dev
        || opened.ino != ref.ino) {
        folder.close();
        error.refuse(ref.path, "is no longer the folder the run wrote in: not restored");
        return false;
    }
    return true;
}

bool UndoStore::appendContent(const Entry &entry, platform::SafeRewrite &rewrite, char *buffer,
                              std::size_t size, platform::FsError &error) const
{
    const int from = entry.fd ? entry.fd.get() : m_spillFd.get();
    const std::uint64_t offset = entry.fd ? 0 : entry.offset;
    std::uint64_t done = 0;
    while (done < entry.size) {
        const ssize_t got = platform::readSome(
            from, buffer, std::min<std::uint64_t>(entry.size - done, size), off_t(offset + done));
        if (got <= 0) {
            error.refuse("",
                         got < 0 ? platform::errorText(errno)
                                 : std::string("its content from before is shorter than it was"));
            return false;
        }
        rewrite.append(std::string_view(buffer, std::size_t(got)));
        done += std::uint64_t(got);
    }
    return true;
}

// Prepares the restore of held files on the pipeline's threads: each read as it is now, and
// only when exactly as the run left it (anything else is someone's later work), its content
// from before written into a temporary file beside it. The store's lock is held by the undo
// meanwhile, and the entries are only read.
class UndoStore::Restorer final : public FilePipeline::Preparer
{
public:
    explicit Restorer(const UndoStore &store)
        : m_store(store)
    {
        m_byName.reserve(store.m_entries.size());
        for (std::size_t i = 0; i < store.m_entries.size(); ++i)
            m_byName.emplace(store.m_entries[i].name.c_str(), i);
    }

    void prepare(const platform::Folder &folder, const char *name, FilePipeline::Slot &slot,
                 platform::FileReader &reader, char *buffer, std::size_t size) override
    {
        const Entry &entry = m_store.m_entries[m_byName.at(name)];
        if (!reader.read(folder, name, slot.error, platform::Links::NoFollow))
            return;
        slot.readOk = true;
        slot.stat = reader.stat();
        if (slot.stat.stamp() != entry.installed) {
            slot.refused = true;
            return;
        }
        slot.matched = true;
        platform::SafeRewrite &rewrite = slot.rewrite;
        rewrite.lendBuffer(buffer, size);
        if (!rewrite.begin(folder, name, reader, slot.error, platform::SafeRewrite::Original::Take))
            return;
        // The buffer is lent to the rewrite until finish(): the content comes in through a
        // buffer of its own.
        char chunk[kRestoreChunk];
        platform::FsError unread;
        if (!m_store.appendContent(entry, rewrite, chunk, sizeof chunk, unread)) {
            rewrite.abandon();
            slot.error.refuse(folder.childPath(name), unread.reason + ": not restored");
            return;
        }
        if (!rewrite.finish(slot.error, platform::SyncMode::Later)) {
            rewrite.abandon();
            return;
        }
        slot.prepared = true;
    }

private:
    const UndoStore &m_store;
    // Each entry's name is handed to the pipeline as its own string: the task finds it back.
    std::unordered_map<const char *, std::size_t> m_byName;
};

void UndoStore::undo(RunState &state, RunSink &sink, const platform::FileFacts &facts)
{
    const RunSink::Attachment attached(sink, state);
    std::lock_guard lock(m_mutex);
    // The files are read and prepared ahead on a run's pipeline, within what the process may
    // still open, and installed here one by one in the run's order.
    const DescriptorBudget budget = DescriptorBudget::forProcess();
    const FileRewriters rewriters(
        m_settings.Action, m_settings.FindText, m_settings.InsertText, m_settings.EndText,
        TextOptions { m_settings.LegacyEncoding, m_settings.AnyLineBreak });
    Restorer restorer(*this);
    RewriteCommitter commit(sink);
    commit.setShares(budget.syncing, budget.closing / 2);
    std::unique_ptr<FilePipeline> pipeline = std::make_unique<FilePipeline>(
        rewriters, true, FilePipeline::defaultWorkers(true), budget.window, &state.Running,
        RunPreview::None, false, budget.closing, &commit.durability());
    pipeline->setPreparer(&restorer);
    // What the undo lets go (the contents from before once back in place, what the run wrote
    // once replaced) is closed on threads that outlive it.
    if (!m_letGo)
        m_letGo = std::make_unique<DescriptorCloser>(kReleasers, std::size_t(1) << 16);
    commit.setCloser(m_letGo.get());
    // Whichever way this returns: the syncs end before the pipeline's closer goes, and the
    // pipeline before the folders it reads in.
    struct Ends
    {
        RewriteCommitter &commit;
        std::unique_ptr<FilePipeline> &pipeline;
        ~Ends()
        {
            commit.settle();
            pipeline.reset();
        }
    };
    ResultRowBuilder rows(facts, true);
    DescriptorCloser &released = *m_letGo;

    // How each entry handed ahead is to be done; folders found again by their paths, held
    // while entries of theirs are in the pipeline.
    enum Way : std::uint8_t { NotHeld, NoFolder, Queued };
    std::vector<Way> ways(m_entries.size(), NotHeld);
    std::vector<const platform::Folder *> folderOf(m_entries.size(), nullptr);
    std::unordered_map<std::size_t, platform::FsError> folderErrors;
    struct Reopened
    {
        std::uint32_t ref;
        std::size_t lastEntry;
        std::unique_ptr<platform::Folder> folder;
    };
    std::deque<Reopened> reopened;
    const std::size_t reopenLimit = std::max<std::size_t>(budget.foldersAhead, 1);
    const Ends ends { commit, pipeline };

    std::size_t added = 0; // entries handed ahead
    std::vector<const char *> names;
    const platform::Folder *namesIn = nullptr;
    const auto flush = [&] {
        if (namesIn)
            pipeline->add(*namesIn, names);
        names.clear();
        namesIn = nullptr;
    };
    const auto addAhead = [&] {
        while (added < m_entries.size() && pipeline->pending() + names.size() < kFilesAhead
               && state.Running.load()) {
            const std::size_t index = added;
            const Entry &entry = m_entries[index];
            FolderRef &ref = m_folders[entry.folder];
            const platform::Folder *folder = ref.folder.isOpen() ? &ref.folder : nullptr;
            if (entry.held && !folder) {
                for (Reopened &open : reopened) {
                    if (open.ref == entry.folder) {
                        folder = open.folder.get();
                        open.lastEntry = index;
                    }
                }
                if (!folder && reopened.size() >= reopenLimit)
                    break; // once the folders before are done with
                if (!folder) {
                    auto open = std::make_unique<platform::Folder>();
                    platform::FsError error;
                    if (reopen(ref, *open, error)) {
                        folder = open.get();
                        reopened.push_back({ entry.folder, index, std::move(open) });
                    } else {
                        ways[index] = NoFolder;
                        folderErrors.emplace(index, std::move(error));
                    }
                }
            }
            ++added;
            if (!entry.held || !folder)
                continue;
            ways[index] = Queued;
            folderOf[index] = folder;
            if (folder != namesIn)
                flush();
            namesIn = folder;
            names.push_back(entry.name.c_str());
        }
        flush();
    };

    std::int64_t restored = 0;
    std::int64_t handled = 0;
    std::size_t next = 0;
    bool stopped = false;
    platform::FsError error;
    // Entries whose file is still as the run left it but could not be restored now (a full
    // disk, a file in use, a folder not found): held on for another try.
    std::vector<char> retry(m_entries.size(), 0);
    while (next < m_entries.size()) {
        if (next == added || pipeline->pending() < kFilesAhead / 2)
            addAhead();
        if (!state.Running.load() || next == added) {
            stopped = true;
            break;
        }
        const std::size_t index = next;
        Entry &entry = m_entries[index];
        FilePipeline::Slot *slot = nullptr;
        if (ways[index] == Queued) {
            slot = &pipeline->take();
            // Stopped before a worker got to it: nothing of it was written.
            if (slot->stopped) {
                stopped = true;
                break;
            }
        }
        ++next;
        const std::string path = platform::joinPath(m_folders[entry.folder].path, entry.name);
        ++handled;
        state.ScannedCount.store(handled);
        if (ways[index] == NotHeld) {
            sink.failure({ path, entry.why + ": not restored" });
        } else if (ways[index] == NoFolder) {
            retry[index] = 1;
            const platform::FsError &failed = folderErrors[index];
            sink.failure({ failed.path.empty() ? path : failed.path, failed.reason });
        } else if (!slot->readOk) {
            retry[index] = 1;
            sink.failure({ path, slot->error.reason });
        } else if (slot->refused) {
            sink.failure({ path, "changed since the run: not restored" });
        } else if (!slot->prepared) {
            retry[index] = 1;
            sink.failure({ path, slot->error.reason });
        } else if (error.clear(); !commit.install(*pipeline, *slot, error)) {
            retry[index] = 1;
            sink.failure({ path, error.reason });
        } else {
            // The content the run wrote goes once the folder's renames are durable.
            const platform::Folder &folder = *folderOf[index];
            commit.holdReplaced(folder, folder, slot->rewrite, entry.installed.dev);
            // The content from before is in place again: its held copy goes now, on the
            // closing threads (freeing its blocks may wait for the disk), not all at the end.
            if (entry.fd) {
                released.close(entry.fd.release());
                --m_open;
            }
            ++restored;
            state.ChangedCount.store(restored);
            platform::FileStat now {};
            error.clear();
            if (!platform::statAt(folder, entry.name.c_str(), platform::Links::NoFollow, now,
                                  error))
                now = platform::FileStat {};
            sink.fileListed(rows.build(entry.listedFolder, entry.listedName, path, now), 0);
        }
        // Told once done with, so the count shown is what was really restored.
        sink.fileVisited(path, restored);
        // Folders found again go once their last entry is done, their renames synced first.
        if (!reopened.empty() && reopened.front().lastEntry <= index) {
            pipeline->release();
            commit.syncPending();
            while (!reopened.empty() && reopened.front().lastEntry <= index)
                reopened.pop_front();
        }
    }
    // Prepared ahead of a Stop and not reached: the temporary files go, the files stay.
    pipeline->reset();
    // The renames become durable before the undo says it is done.
    commit.syncPending();
    commit.reportSyncFailures(true);
    reopened.clear();

    // What was restored, or left to whoever changed it since, is done with. What failed
    // otherwise, and what a Stop did not reach, stays held: the undo can be tried again.
    std::vector<Entry> kept;
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        Entry &entry = m_entries[i];
        if (i >= next || retry[i]) {
            kept.push_back(std::move(entry));
            continue;
        }
        if (entry.held)
            m_bytes -= entry.size;
        if (entry.fd) {
            entry.fd.reset();
            --m_open;
        }
    }
    m_entries = std::move(kept);
    if (m_entries.empty())
        releaseLocked();
    sink.summary(RunSummary::ofUndo(restored, handled, stopped));
}

} // namespace orvane
