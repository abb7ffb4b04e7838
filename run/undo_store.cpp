#include "run/undo_store.h"

#include "platform/file_facts.h"
#include "platform/rewrite_names.h"
#include "platform/safe_rewrite.h"
#include "platform/sys_call.h"
#include "run/file_preview.h"
#include "run/sync_batcher.h"
#include "text/file_rewriters.h"
#include "text/text_rewrite.h"
#include "text/unified_diff.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <utility>

namespace orvane {

namespace {

// More open descriptors than this make no undo better, and a window that holds them between
// runs leaves the rest of the desktop's limit alone.
constexpr std::size_t kMaxShare = std::size_t(1) << 16;
constexpr std::size_t kCopyChunk = std::size_t(1) << 20;
// Files an undo writes before one sync covers them all.
constexpr std::size_t kUndoBatch = 64;

// An unnamed file on a disk (not tmpfs, which would hold the contents in memory): in the
// state folder, else in /var/tmp. Where O_TMPFILE is not supported, a file made and
// unlinked at once.
int openSpillFile(std::string &why)
{
    platform::FsError unused; // the fallbacks below are tried whatever the reason
    int fd = platform::createUnnamedStateFile(unused).release();
    if (fd >= 0)
        return fd;
    fd = platform::retryOnSignal(
        [] { return ::open("/var/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); });
    if (fd >= 0)
        return fd;
    char name[] = "/var/tmp/orvane-undo-XXXXXX";
    fd = platform::retryOnSignal([&] { return ::mkostemp(name, O_CLOEXEC); });
    if (fd >= 0) {
        platform::retryOnSignal([&] { return ::unlink(name); });
        return fd;
    }
    why = "no unnamed file could be made to hold it (" + platform::errorText(errno) + ")";
    return -1;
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
        entry.fd = rewrite.takeSafetyCopyFd();
        if (entry.fd < 0)
            entry.fd = rewrite.takeReplacedFd();
        entry.held = true;
        ++m_open;
    } else {
        entry.held = spill(fd, entry.size, entry.offset, entry.why);
        if (entry.held)
            ++m_spilled;
    }
    if (entry.held)
        m_bytes += entry.size;
    m_entries.push_back(std::move(entry));
}

bool UndoStore::spill(int fd, std::uint64_t size, std::uint64_t &offset, std::string &why)
{
    if (m_spillFd < 0) {
        m_spillFd = openSpillFile(why);
        if (m_spillFd < 0)
            return false;
    }
    offset = m_spillSize;
    std::string buffer;
    if (!copyRange(fd, 0, m_spillFd, offset, size, buffer)) {
        why = "its content from before could not be kept (" + platform::errorText(errno) + ")";
        // Cut back what was copied of it. Unchecked on purpose: the next file is copied at
        // m_spillSize all the same, so a failure costs only disk space until the store goes.
        (void)platform::truncateFd(m_spillFd, off_t(m_spillSize));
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
    for (Entry &entry : m_entries)
        platform::closeQuietly(entry.fd);
    m_entries.clear();
    m_entries.shrink_to_fit();
    m_folders.clear();
    m_folders.shrink_to_fit();
    m_folderIds.clear();
    platform::closeQuietly(m_spillFd);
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
    totals.descriptors = m_open + (m_spillFd >= 0 ? 1 : 0);
    totals.spilled = m_spilled;
    return totals;
}

bool UndoStore::empty() const
{
    std::lock_guard lock(m_mutex);
    return m_entries.empty();
}

UndoStore::HeldContent::~HeldContent()
{
    platform::closeQuietly(fd);
}

UndoStore::HeldContent::HeldContent(HeldContent &&other) noexcept
    : fd(std::exchange(other.fd, -1))
    , offset(other.offset)
    , size(other.size)
    , settings(std::move(other.settings))
{
}

UndoStore::HeldContent &UndoStore::HeldContent::operator=(HeldContent &&other) noexcept
{
    if (this != &other) {
        platform::closeQuietly(fd);
        fd = std::exchange(other.fd, -1);
        offset = other.offset;
        size = other.size;
        settings = std::move(other.settings);
    }
    return *this;
}

bool UndoStore::takeHeld(const std::string &listedFolder, std::string_view listedName,
                         HeldContent &held, std::string &error) const
{
    std::lock_guard lock(m_mutex);
    const auto found = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry &entry) {
        return entry.held && entry.listedName == listedName && entry.listedFolder == listedFolder;
    });
    if (found == m_entries.end()) {
        error = "The content from before the last run is no longer held for this file.";
        return false;
    }
    // A descriptor of its own: the file (an unnamed one) stays readable through it after the
    // store closes its own.
    const int from = found->fd >= 0 ? found->fd : m_spillFd;
    const int fd = platform::retryOnSignal([&] { return ::fcntl(from, F_DUPFD_CLOEXEC, 0); });
    if (fd < 0) {
        error = platform::errorText(errno);
        return false;
    }
    HeldContent taken;
    taken.fd = fd;
    taken.offset = found->fd >= 0 ? 0 : found->offset;
    taken.size = found->size;
    taken.settings = m_settings;
    held = std::move(taken);
    return true;
}

bool UndoStore::changesFrom(const HeldContent &held, std::string &hunks, std::string &error,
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
            held.fd, old.data() + done, std::min<std::uint64_t>(held.size - done, kCopyChunk * 16),
            off_t(held.offset + done));
        if (got <= 0) {
            error = got < 0 ? platform::errorText(errno)
                            : std::string("its content from before is shorter than it was");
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
                          std::string &hunks, std::string &error) const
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
                              std::string &error) const
{
    const int from = entry.fd >= 0 ? entry.fd : m_spillFd;
    const std::uint64_t offset = entry.fd >= 0 ? 0 : entry.offset;
    std::uint64_t done = 0;
    while (done < entry.size) {
        const ssize_t got = platform::readSome(
            from, buffer, std::min<std::uint64_t>(entry.size - done, kCopyChunk),
            off_t(offset + done));
        if (got <= 0) {
            error = got < 0 ? platform::errorText(errno)
                            : std::string("its content from before is shorter than it was");
            return false;
        }
        rewrite.append(std::string_view(buffer, std::size_t(got)));
        done += std::uint64_t(got);
    }
    return true;
}

void UndoStore::undo(RunState &state, RunSink &sink, const platform::FileFacts &facts)
{
    std::lock_guard lock(m_mutex);
    const std::string separator = facts.thousandsSeparator();
    // Files are put back in batches: their temporary files written, one sync of the file
    // system for all of them (a sync costs about the same for one file as for many), then
    // the renames and one sync of each folder. Each file of a batch holds two descriptors and
    // perhaps a folder: the batch keeps well within what is free.
    const std::size_t limit = platform::raiseOpenFileLimit();
    const std::size_t inUse = platform::openDescriptorCount();
    const std::size_t batch
        = std::clamp<std::size_t>((limit > inUse ? limit - inUse : 0) / 8, 1, kUndoBatch);
    std::vector<std::unique_ptr<platform::SafeRewrite>> rewrites;
    const std::unique_ptr<char[]> buffer(new char[kCopyChunk]);
    m_readBuffer.resize(kCopyChunk);
    platform::FileReader reader;
    platform::FsError error;
    struct Pending
    {
        std::size_t entry;
        platform::SafeRewrite *rewrite;
        const platform::Folder *folder;
        std::string path;
        std::uint64_t ticket; // of its sync in `durability`, 0 when none was queued
    };
    SyncBatcher durability;
    std::vector<Pending> pending;
    // Folders found again by their paths for this batch, by their index in m_folders.
    std::vector<std::pair<std::uint32_t, std::unique_ptr<platform::Folder>>> reopened;

    std::int64_t restored = 0;
    std::int64_t handled = 0;
    std::size_t next = 0;
    bool stopped = false;
    // Entries whose file is still as the run left it but could not be restored now (a full
    // disk, a file in use, a folder not found): held on for another try.
    std::vector<char> retry(m_entries.size(), 0);
    while (next < m_entries.size() && !stopped) {
        pending.clear();
        reopened.clear();
        while (next < m_entries.size() && pending.size() < batch) {
            if (!state.Running.load()) {
                stopped = true;
                break;
            }
            const std::size_t index = next++;
            const Entry &entry = m_entries[index];
            FolderRef &ref = m_folders[entry.folder];
            std::string path = platform::joinPath(ref.path, entry.name);
            ++handled;
            state.ScannedCount.store(handled);
            sink.fileVisited(path, restored);
            if (!entry.held) {
                sink.failure({ path, entry.why + ": not restored" });
                continue;
            }
            const platform::Folder *folder = ref.folder.isOpen() ? &ref.folder : nullptr;
            for (const auto &[id, open] : reopened) {
                if (id == entry.folder)
                    folder = open.get();
            }
            error.clear();
            if (!folder) {
                auto open = std::make_unique<platform::Folder>();
                if (!reopen(ref, *open, error)) {
                    retry[index] = 1;
                    sink.failure({ error.path.empty() ? path : error.path, error.reason });
                    continue;
                }
                folder = open.get();
                reopened.emplace_back(entry.folder, std::move(open));
            }

            // Only a file exactly as the run left it is put back: anything else is someone's
            // later work.
            if (!reader.read(*folder, entry.name.c_str(), error, platform::Links::NoFollow)) {
                retry[index] = 1;
                sink.failure({ path, error.reason });
                continue;
            }
            if (reader.stat().stamp() != entry.installed) {
                reader.close();
                sink.failure({ path, "changed since the run: not restored" });
                continue;
            }
            if (rewrites.size() <= pending.size())
                rewrites.push_back(std::make_unique<platform::SafeRewrite>(std::size_t(1) << 16));
            platform::SafeRewrite &rewrite = *rewrites[pending.size()];
            rewrite.lendBuffer(buffer.get(), kCopyChunk);
            const bool begun = rewrite.begin(*folder, entry.name.c_str(), reader, error,
                                             platform::SafeRewrite::Original::Take);
            reader.close();
            reader.trimBuffer(std::size_t(1) << 20);
            if (!begun) {
                retry[index] = 1;
                sink.failure({ path, error.reason });
                continue;
            }
            // The buffer is lent to the rewrite until finish(): the content comes in through
            // a buffer of its own.
            std::string why;
            if (!appendContent(entry, rewrite, m_readBuffer.data(), why)) {
                retry[index] = 1;
                rewrite.abandon();
                sink.failure({ path, why + ": not restored" });
                continue;
            }
            if (!rewrite.finish(error, platform::SyncMode::Later)) {
                retry[index] = 1;
                rewrite.abandon();
                sink.failure({ path, error.reason });
                continue;
            }
            // Made durable as a run's files are: only the undo's own, never waiting for
            // other programs' unwritten data.
            const std::uint64_t ticket
                = durability.syncFile(rewrite.tempFd(), entry.installed.dev, rewrite.written());
            pending.push_back({ index, &rewrite, folder, std::move(path), ticket });
        }

        std::vector<const platform::Folder *> renamedIn;
        for (Pending &file : pending) {
            const Entry &entry = m_entries[file.entry];
            // A sync that failed or was never made leaves the file to install(), which syncs
            // it itself and reports what that gives.
            const bool synced = file.ticket != 0 && durability.wait(file.ticket);
            file.ticket = 0;
            error.clear();
            if ((synced && !file.rewrite->markDurable(error)) || !file.rewrite->install(error)) {
                retry[file.entry] = 1;
                file.rewrite->abandon();
                sink.failure({ file.path, error.reason });
                continue;
            }
            // The content the run wrote is what goes now.
            int gone = file.rewrite->takeReplacedFd();
            platform::closeQuietly(gone);
            gone = file.rewrite->takeSafetyCopyFd();
            platform::closeQuietly(gone);
            if (file.rewrite->mode() == platform::RewriteMode::Rename
                && std::find(renamedIn.begin(), renamedIn.end(), file.folder) == renamedIn.end())
                renamedIn.push_back(file.folder);
            ++restored;
            state.ChangedCount.store(restored);

            platform::FileStat now;
            ResultRow row;
            row.FileName = entry.listedName;
            row.FolderPath = entry.listedFolder;
            if (platform::statAt(*file.folder, entry.name.c_str(), platform::Links::NoFollow, now,
                                 error)) {
                row.SizeBytes = now.size;
                row.ModifiedSec = now.mtimeSec;
            }
            row.SizeText = FormatSizeKB(row.SizeBytes, separator);
            row.TypeText = facts.typeDescription(file.path);
            row.DateText = facts.shortDate(row.ModifiedSec);
            sink.fileListed(row, 0);
        }
        // The renames become durable before the undo says it is done.
        for (const platform::Folder *folder : renamedIn) {
            error.clear();
            if (!platform::syncFolder(*folder, error))
                sink.failure({ error.path.empty() ? folder->path() : error.path, error.reason });
        }
    }
    reopened.clear();
    m_readBuffer = {};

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
        if (entry.fd >= 0) {
            platform::closeQuietly(entry.fd);
            --m_open;
        }
    }
    m_entries = std::move(kept);
    if (m_entries.empty())
        releaseLocked();
    sink.restoredSummary(restored, handled, stopped);
}

} // namespace orvane
