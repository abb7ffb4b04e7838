#include "platform/safe_rewrite.h"

#include "platform/fault_point.h"
#include "platform/file_attributes.h"
#include "platform/read_lease.h"
#include "platform/sys_call.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane::platform {

namespace {

constexpr std::size_t kWritebackStep = std::size_t(8) << 20;
// How long an in-place write waits for another holder of a lease on the file to give it up.
constexpr int kLeaseBreakTries = 50;
constexpr long kLeaseBreakPause = 20'000'000; // ns
// Holes are kept block by block: a block of zeros is left unwritten (a new file) or punched
// (a file overwritten in place).
constexpr std::size_t kHoleBlock = 4096;

enum class Holes : std::uint8_t {
    Fill, // write every byte
    Skip, // leave zero blocks unwritten: the target is new and is truncated to size after
    Punch, // punch zero blocks out of a target that holds old data
};

bool allZero(const char *data, std::size_t size)
{
    return size > 0 && data[0] == 0 && std::memcmp(data, data + 1, size - 1) == 0;
}

// Writes `size` bytes at `offset`, keeping holes as `holes` says.
bool writeAt(int to, const char *data, std::size_t size, off_t offset, Holes holes)
{
    if (holes == Holes::Fill)
        return writeFully(to, data, size, offset);
    while (size > 0) {
        const std::size_t n = std::min(size, kHoleBlock - std::size_t(offset) % kHoleBlock);
        if (n == kHoleBlock && allZero(data, n)) {
            const bool punched = holes == Holes::Skip
                || sysCall(FaultOp::Allocate,
                           [&] {
                               return ::fallocate(to, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                                                  offset, off_t(n));
                           })
                    == 0;
            if (!punched && !writeFully(to, data, n, offset))
                return false;
        } else if (!writeFully(to, data, n, offset)) {
            return false;
        }
        data += n;
        size -= n;
        offset += off_t(n);
    }
    return true;
}

// Copies `size` bytes from the start of `from` to the start of `to` through `buffer`.
bool copyContent(int from, int to, std::size_t size, char *buffer, std::size_t bufferSize,
                 Holes holes)
{
    off_t offset = 0;
    while (std::size_t(offset) < size) {
        const std::size_t want = std::min(bufferSize, size - std::size_t(offset));
        const ssize_t n = readSome(from, buffer, want, offset);
        if (n < 0)
            return false;
        if (n == 0) {
            errno = EIO; // the source is shorter than it was: never copy a short file
            return false;
        }
        if (!writeAt(to, buffer, std::size_t(n), offset, holes))
            return false;
        offset += n;
    }
    return true;
}

bool sameFile(const FileStat &a, const FileStat &b)
{
    return a.dev == b.dev && a.ino == b.ino;
}

std::string reasonWhile(int errorCode, std::string_view what)
{
    std::string reason = errorText(errorCode);
    reason.append(" (");
    reason.append(what);
    reason.push_back(')');
    return reason;
}

} // namespace

SafeRewrite::SafeRewrite(std::size_t bufferSize)
    : m_bufferSize(bufferSize < 4096 ? 4096 : bufferSize)
    , m_ownSize(m_bufferSize)
{
    // A file grown past `ulimit -f` signals SIGXFSZ, whose default action ends the process
    // with temporary files left behind; ignored, the write fails with EFBIG, which fails
    // that one file like a full disk would.
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current
        {
        };
        if (::sigaction(SIGXFSZ, nullptr, &current) == 0 && current.sa_handler == SIG_DFL
            && !(current.sa_flags & SA_SIGINFO)) {
            current.sa_handler = SIG_IGN;
            ::sigaction(SIGXFSZ, &current, nullptr);
        }
    });
}

void SafeRewrite::lendBuffer(char *buffer, std::size_t size)
{
    if (buffer && size >= 4096) {
        m_buffer = buffer;
        m_bufferSize = size;
    } else {
        m_buffer = m_own;
        m_bufferSize = m_ownSize;
    }
}

SafeRewrite::~SafeRewrite()
{
    abandon();
    std::free(m_own);
}

void SafeRewrite::fail(int errorCode, std::string_view what)
{
    if (m_error.failed())
        return;
    m_error.code = errorCode;
    m_error.path = m_folder ? m_folder->childPath(m_name) : m_name;
    m_error.reason = reasonWhile(errorCode, what);
}

bool SafeRewrite::begin(const Folder &folder, const char *name, FileReader &original,
                        FsError &error, Original how)
{
    abandon();
    m_folder = &folder;
    m_original = original.stat();
    m_name.assign(name);
    m_error.clear();
    m_used = 0;
    m_total = 0;
    m_synced = 0;
    m_finished = false;
    m_needsSync = false;
    m_leased = false;
    m_sparse = false;
    m_inStateFolder = false;

    const FileStat &st = m_original;
    if (!original.isOpen()) {
        error.refuse(folder.childPath(m_name), "not read before rewriting");
        return false;
    }
    // Root passes access(): the mode bits decide, so a file marked read-only stays so.
    if ((st.mode & S_IWUSR) == 0) {
        error.refuse(folder.childPath(m_name), "read-only file (no write permission)");
        return false;
    }
    // The owner's write bit was checked above; for anyone else the kernel decides (groups,
    // ACLs).
    const uid_t euid = ::geteuid();
    if (euid != 0 && st.uid != euid && ::faccessat(folder.fd(), name, W_OK, AT_EACCESS) != 0) {
        error.set(errno, folder.childPath(m_name));
        return false;
    }
    // The name must be the very file that was read, not a link to it: a rename would
    // replace the link itself. A reader that did not follow links opened the name itself;
    // install() checks again, just before the rename, that it has not changed since.
    if (original.followedLinks()) {
        FileStat now;
        if (!statAt(folder, name, Links::NoFollow, now, error))
            return false;
        if (!sameFile(now, st)) {
            error.refuse(folder.childPath(m_name),
                         now.kind() == EntryKind::Symlink
                             ? "is a symbolic link: rewrite the file it points to"
                             : "changed since it was read: not rewritten");
            return false;
        }
    }
    // A crash while this file was rewritten in place left its old content in the state
    // folder: the file may be half-written, and a new rewrite would make it worse.
    std::string copy;
    // A safety copy of ours, wherever it lies, is the only whole copy of some file.
    if (isMarkedCopy(original.fd())) {
        error.refuse(folder.childPath(m_name),
                     "a safety copy made by this program for a file rewritten in place: not "
                     "edited (if it is your file now, setfattr -x user.orvane-replace.of on it)");
        return false;
    }
    if (findStateCopy(st.dev, st.ino, original.fd(), copy)) {
        error.refuse(folder.childPath(m_name),
                     "an earlier run left a safety copy of this file in " + copy
                         + ": not rewritten (if the file is half-written, copy the safety "
                           "copy back over it; then delete the safety copy)");
        return false;
    }

    if (!m_buffer) {
        m_buffer = m_own = static_cast<char *>(std::malloc(m_bufferSize));
        if (!m_buffer) {
            error.set(ENOMEM, folder.childPath(m_name));
            return false;
        }
    }
    m_originalFd
        = how == Original::Take ? original.releaseFd() : ::fcntl(original.fd(), F_DUPFD_CLOEXEC, 0);
    if (m_originalFd < 0) {
        error.set(errno, folder.childPath(m_name));
        return false;
    }
    m_flags = inodeFlags(m_originalFd);
    if (isLockedByFlags(m_flags))
        return refuseAfterOpen(error, "immutable or append-only file (chattr +i or +a)");
    switch (takeReadLease(m_originalFd)) {
    case Lease::Held:
        m_leased = true;
        break;
    case Lease::InUse:
        return refuseAfterOpen(error,
                               "in use by another program (open for writing): "
                               "not rewritten");
    case Lease::Unavailable:
        break; // the stamp check stands alone
    }

    // A new file cannot take several names at once: every link must show the new text.
    // (Extended attributes the process cannot see, trusted.* without CAP_SYS_ADMIN, are not
    // a reason: keeping them would put every run of a user in place, 60 times slower and
    // never atomic, for attributes only system services set.)
    // Unless asked to leave the other names as they are.
    m_mode = st.nlink > 1 && !keepsOtherNames() ? RewriteMode::InPlace : RewriteMode::Rename;
    m_sparse = hasHoles(m_originalFd, st);

    m_tempFd = createSideFile(folder, m_name, ".tmp", m_tempName);
    if (m_tempFd < 0 && errno == EACCES) {
        // A folder the user may not write, holding a file the user may: edited in place,
        // with its new content prepared, and its safety copy kept, in the state folder.
        m_tempName.clear();
        if (keepsOtherNames())
            return refuseLinkedInPlace(error,
                                       "its folder is not writable, so this name can't "
                                       "get a file of its own");
        m_inStateFolder = true;
        m_mode = RewriteMode::InPlace;
        m_tempFd = createUnnamedStateFile();
    }
    if (m_tempFd < 0) {
        const int failure = errno;
        m_tempName.clear();
        m_error.clear();
        fail(failure,
             m_inStateFolder ? "creating the temporary file in " + stateFolderText()
                             : std::string("creating the temporary file"));
        error = m_error;
        m_error.clear();
        releaseLease(m_originalFd);
        m_leased = false;
        closeQuietly(m_originalFd);
        return false;
    }
    if (m_mode == RewriteMode::Rename) {
        int failure = 0;
        const AttributeCopy early = copyEarlyFlags(m_flags, m_tempFd, failure);
        if (early == AttributeCopy::NeedsInPlace) {
            if (keepsOtherNames())
                return refuseLinkedInPlace(error,
                                           "a file of its own for this name could not "
                                           "keep its inode flags");
            m_mode = RewriteMode::InPlace;
        } else if (early == AttributeCopy::Failed) {
            fail(failure, "setting the inode flags of the temporary file");
            error = m_error;
            abandon();
            return false;
        }
    }
    return true;
}

bool SafeRewrite::refuseAfterOpen(FsError &error, std::string_view why)
{
    error.refuse(m_folder->childPath(m_name), why);
    if (m_leased)
        releaseLease(m_originalFd);
    m_leased = false;
    closeQuietly(m_originalFd);
    return false;
}

bool SafeRewrite::refuseLinkedInPlace(FsError &error, std::string_view why)
{
    std::string reason = "has " + std::to_string(m_original.nlink) + " names (hard links), and "
        + std::string(why)
        + ": not rewritten, so that its other names keep their text (to edit every name in "
          "place: Options > Edit Every Name of a Hard Link, or --hard-links=through)";
    error.refuse(m_folder->childPath(m_name), reason);
    abandon();
    return false;
}

bool SafeRewrite::writeOut(const char *data, std::size_t size)
{
    if (!m_sparse)
        return writeFully(m_tempFd, data, size);
    // The temporary file is new: blocks of zeros stay holes, its size is set in finish().
    const off_t offset = off_t(m_total - m_used - (data == m_buffer ? 0 : size));
    return writeAt(m_tempFd, data, size, offset, Holes::Skip);
}

bool SafeRewrite::flushBuffer()
{
    if (m_used == 0)
        return true;
    if (!writeOut(m_buffer, m_used)) {
        fail(errno, "writing the temporary file");
        return false;
    }
    m_used = 0;
    pushOut();
    return true;
}

void SafeRewrite::pushOut()
{
    // Start writeback of what a large file has written so far, so the final sync finds most
    // of it on disk already instead of writing it all then.
    const std::size_t written = m_total - m_used;
    if (written - m_synced >= kWritebackStep) {
        ::sync_file_range(m_tempFd, off_t(m_synced), off_t(written - m_synced),
                          SYNC_FILE_RANGE_WRITE);
        m_synced = written;
    }
}

bool SafeRewrite::append(std::string_view bytes)
{
    // After finish() the temporary file is synced: bytes added then would not be durable.
    if (m_tempFd < 0 || m_finished || m_error.failed())
        return false;
    if (m_used + bytes.size() > m_bufferSize) {
        if (!flushBuffer())
            return false;
        if (bytes.size() >= m_bufferSize) {
            // A large piece goes straight out, without a copy through the buffer.
            m_total += bytes.size();
            if (!writeOut(bytes.data(), bytes.size())) {
                fail(errno, "writing the temporary file");
                return false;
            }
            pushOut();
            return true;
        }
    }
    m_total += bytes.size();
    std::memcpy(m_buffer + m_used, bytes.data(), bytes.size());
    m_used += bytes.size();
    return true;
}

bool SafeRewrite::startSync(FsError &error)
{
    if (m_tempFd < 0)
        return false;
    if (!flushBuffer()) {
        error = m_error;
        abandon();
        return false;
    }
    // Advisory: a kernel or file system without it just syncs later, in finish().
    ::sync_file_range(m_tempFd, off_t(m_synced), 0, SYNC_FILE_RANGE_WRITE);
    m_synced = m_total - m_used;
    return true;
}

bool SafeRewrite::copyAttributes(FsError &error)
{
    int failure = 0;
    std::string what;
    switch (platform::copyAttributes(m_originalFd, m_flags, m_original, m_tempFd, failure, what)) {
    case AttributeCopy::Copied:
        return true;
    case AttributeCopy::NeedsInPlace:
        if (keepsOtherNames())
            return refuseLinkedInPlace(error,
                                       "a file of its own for this name could not keep "
                                       "its owner or attributes");
        m_mode = RewriteMode::InPlace;
        return true;
    case AttributeCopy::Failed:
        break;
    }
    fail(failure, what);
    error = m_error;
    return false;
}

bool SafeRewrite::finish(FsError &error, SyncMode sync)
{
    if (m_tempFd < 0) {
        if (!error.failed())
            error.refuse(m_name, "no rewrite under way");
        return false;
    }
    if (m_error.failed() || !flushBuffer()) {
        error = m_error;
        abandon();
        return false;
    }
    // Holes at the end were never written: the size says where the file ends.
    if (m_sparse && !truncateFd(m_tempFd, off_t(m_total))) {
        fail(errno, "writing the temporary file");
        error = m_error;
        abandon();
        return false;
    }
    if (m_mode == RewriteMode::Rename && !copyAttributes(error)) {
        abandon();
        return false;
    }
    if (sync == SyncMode::Later) {
        m_needsSync = true;
    } else if (!syncFd(m_tempFd)) {
        fail(errno, "syncing the temporary file");
        error = m_error;
        abandon();
        return false;
    }
    m_finished = true;
    return true;
}

bool SafeRewrite::markDurable(FsError &error)
{
    if (int fault = injectedFault(FaultOp::Sync)) {
        fail(fault, "syncing the temporary file");
        error = m_error;
        abandon();
        return false;
    }
    m_needsSync = false;
    return true;
}

bool SafeRewrite::checkUnchanged(FsError &error)
{
    const std::string changed = "changed since it was read: not rewritten";
    // The name still leads to the file that was read...
    FileStat now;
    if (!statAt(*m_folder, m_name.c_str(), Links::NoFollow, now, error))
        return false;
    if (!sameFile(now, m_original)) {
        error.refuse(m_folder->childPath(m_name), changed);
        return false;
    }
    // ...whose content and attributes are as they were read (the ctime moves with any
    // write, chmod, chown, ACL or xattr change, even when the mtime was put back)...
    if (!statOpenFile(m_originalFd, now)) {
        error.set(errno, m_folder->childPath(m_name));
        return false;
    }
    if (now.stamp() != m_original.stamp()) {
        error.refuse(m_folder->childPath(m_name), changed);
        return false;
    }
    // ...and which no program opened for writing since begin(): its bytes would go to the
    // replaced file.
    if (m_leased && !leaseHeld(m_originalFd)) {
        error.refuse(m_folder->childPath(m_name),
                     "in use by another program (opened for writing): not rewritten");
        return false;
    }
    return true;
}

bool SafeRewrite::install(FsError &error)
{
    if (!m_finished && !finish(error))
        return false;
    // Finished for a sync by the caller that did not come: sync it here, before the rename.
    if (m_needsSync) {
        if (!syncFd(m_tempFd)) {
            fail(errno, "syncing the temporary file");
            error = m_error;
            abandon();
            return false;
        }
        m_needsSync = false;
    }

    // Not clobbering a change made by someone else since the file was read.
    if (!checkUnchanged(error)) {
        abandon();
        return false;
    }

    if (m_mode == RewriteMode::InPlace)
        return installInPlace(error);

    // With a lease, the new file is exchanged with the original rather than renamed over it:
    // the original keeps a name until its lease is checked once more, after the exchange. A
    // program that opened it between the check above and the exchange broke the lease, and
    // still writes into it: it is exchanged back, with whatever that program wrote.
    bool exchanged = false;
    if (m_leased) {
        const int result = sysCall(FaultOp::Rename, [&] {
            return static_cast<int>(::renameat2(m_folder->fd(), m_tempName.c_str(), m_folder->fd(),
                                                m_name.c_str(), RENAME_EXCHANGE));
        });
        exchanged = result == 0;
        // A file system without the exchange (NFS, some FUSE ones) gets a plain rename.
        if (!exchanged && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
            fail(errno, "renaming the temporary file over the original");
            error = m_error;
            abandon();
            return false;
        }
    }
    if (!exchanged) {
        const int result = sysCall(FaultOp::Rename, [&] {
            return ::renameat(m_folder->fd(), m_tempName.c_str(), m_folder->fd(), m_name.c_str());
        });
        if (result != 0) {
            fail(errno, "renaming the temporary file over the original");
            error = m_error;
            abandon();
            return false;
        }
    }
    if (exchanged) {
        if (!leaseHeld(m_originalFd)) {
            const bool back = sysCall(FaultOp::Rename,
                                      [&] {
                                          return static_cast<int>(::renameat2(
                                              m_folder->fd(), m_tempName.c_str(), m_folder->fd(),
                                              m_name.c_str(), RENAME_EXCHANGE));
                                      })
                == 0;
            const int failure = errno;
            if (back) {
                error.refuse(m_folder->childPath(m_name),
                             "in use by another program (opened for writing): not rewritten");
                abandon(); // the temporary name holds the new content again: it goes
                return false;
            }
            // The name holds the new content; the other program's bytes went to the original,
            // which now lies under the temporary name: left there, and said.
            const std::string kept = m_folder->childPath(m_tempName);
            fail(failure,
                 "putting the original back after another program opened it; what it wrote is "
                 "in "
                     + kept);
            error = m_error;
            m_tempName.clear();
            abandon();
            return false;
        }
        // The original's name goes; it stays open (takeReplacedFd) until the rename is durable.
        ::unlinkat(m_folder->fd(), m_tempName.c_str(), 0);
    }
    if (m_leased)
        releaseLease(m_originalFd);
    m_leased = false;
    // The renamed temporary file is the file now: its facts tell a later change from none.
    if (!statOpenFile(m_tempFd, m_installed))
        m_installed = FileStat {};
    closeQuietly(m_tempFd);
    m_tempName.clear();
    m_finished = false;
    return true;
}

bool SafeRewrite::installInPlace(FsError &error)
{
    const std::size_t newSize = m_total;
    const std::size_t oldSize = std::size_t(m_original.size);
    const Holes holes = m_sparse ? Holes::Punch : Holes::Fill;
    int target = -1;
    int copy = -1;
    int copyFolder = -1; // where the safety copy lies: the file's folder or the state folder
    bool writeLeased = false;
    std::string copyName;
    std::string copyPath;

    bool guarded = false; // noteGuard() made
    auto dropCopy = [&] {
        if (guarded)
            dropGuard(m_original.dev, m_original.ino, m_name);
        guarded = false;
        closeQuietly(copy);
        if (!copyName.empty())
            ::unlinkat(copyFolder, copyName.c_str(), 0);
        copyName.clear();
        if (copyFolder >= 0 && copyFolder != m_folder->fd())
            ::close(copyFolder);
        copyFolder = -1;
    };
    auto endWriteLease = [&] {
        if (writeLeased)
            releaseLease(target);
        writeLeased = false;
    };
    auto giveUp = [&](int errorCode, std::string_view what) {
        fail(errorCode, what);
        error = m_error;
        endWriteLease();
        closeQuietly(target);
        dropCopy();
        abandon();
        return false;
    };
    auto refuse = [&](std::string_view why) {
        error.refuse(m_folder->childPath(m_name), why);
        endWriteLease();
        closeQuietly(target);
        dropCopy();
        abandon();
        return false;
    };
    const std::string_view inUse = "in use by another program (opened for writing): not rewritten";
    bool lean = false; // short of descriptors: temporary file and copy closed while not in use
    FileStat tempId;
    FileStat copyId;
    const std::string_view changed = "changed since it was read: not rewritten";

    // Copies go through the rewrite's own buffer: a lent one may be another thread's by now.
    if (!m_own)
        m_own = static_cast<char *>(std::malloc(m_ownSize));
    if (!m_own)
        return giveUp(ENOMEM, "opening the original for writing");
    char *const buffer = m_own;
    const std::size_t bufferSize = m_ownSize;

    // The safety copy: the original's bytes, durable, and its name durable in its folder,
    // before one byte of the original is touched. It is made while the read lease still
    // stands, so a program that opens the file for writing meanwhile is seen afterwards.
    if (m_inStateFolder) {
        copyFolder = openStateFolder();
        if (copyFolder < 0)
            return giveUp(errno, "creating the safety copy in " + stateFolderText());
        copyName = stateCopyName(m_original.dev, m_original.ino, m_name);
        copy = sysCall(FaultOp::OpenWrite, [&] {
            return ::openat(copyFolder, copyName.c_str(),
                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        });
        if (copy < 0) {
            copyName.clear();
            return giveUp(errno, "creating the safety copy in " + stateFolderText());
        }
        markStateCopy(copy, m_originalFd);
        copyPath = stateFolderPath() + "/" + copyName;
    } else {
        copyFolder = m_folder->fd();
        copy = createSideFile(*m_folder, m_name, ".orig", copyName);
        // Short of descriptors: the named temporary file and the copy are closed whenever
        // they are not in use and opened again by name (and checked), so that an in-place
        // rewrite needs no more descriptors at once than a rename does.
        if (copy < 0 && errno == EMFILE && !m_tempName.empty()) {
            lean = true;
            if (!park(m_tempFd, tempId))
                return giveUp(errno, "creating the safety copy");
            copy = createSideFile(*m_folder, m_name, ".orig", copyName);
        }
        if (copy < 0) {
            copyName.clear();
            return giveUp(errno, "creating the safety copy");
        }
        markStateCopy(copy, m_originalFd);
        copyPath = m_folder->childPath(copyName);
    }
    if (!copyContent(m_originalFd, copy, oldSize, buffer, bufferSize,
                     m_sparse ? Holes::Skip : Holes::Fill)
        || (m_sparse && !truncateFd(copy, off_t(oldSize))))
        return giveUp(errno, "writing the safety copy");
    if (!syncFd(copy) || !syncFd(copyFolder))
        return giveUp(errno, "syncing the safety copy");
    if (lean && !park(copy, copyId))
        return giveUp(errno, "syncing the safety copy");
    // Another name of the file may be met first by a later run: the copy is noted by the
    // file's identity too.
    if (!m_inStateFolder && m_original.nlink > 1)
        guarded = noteGuard(m_original.dev, m_original.ino, m_name, copyPath);

    // Nobody wrote while the copy was made: it is the whole original.
    FileStat now;
    if (!statOpenFile(m_originalFd, now))
        return giveUp(errno, "opening the original for writing");
    if (m_leased && !leaseHeld(m_originalFd))
        return refuse(inUse);
    if (now.stamp() != m_original.stamp())
        return refuse(changed);

    // Our own read lease would stand in the way of our own write (an open for writing breaks
    // it), and our own read descriptor in the way of the write lease taken below.
    if (m_leased)
        releaseLease(m_originalFd);
    m_leased = false;
    closeQuietly(m_originalFd);
    if (!openForOverwrite(target))
        return errno == EWOULDBLOCK
            ? refuse("in use by another program (holds a lease on it): not rewritten")
            : giveUp(errno, "opening the original for writing");

    // While the overwrite goes on, a write lease makes any program that opens the file wait
    // until it is whole again. It cannot be had while the file is open elsewhere: then a
    // writer among those is refused, and with readers only (or this run's own look-ahead
    // through a second link) the file is overwritten with the checks of its stamp alone.
    struct timespec leasedAt
    {
    };
    const Lease lease = takeWriteLease(target);
    if (lease == Lease::Held) {
        writeLeased = true;
        ::clock_gettime(CLOCK_MONOTONIC, &leasedAt);
    } else if (lease == Lease::InUse) {
        closeQuietly(target);
        const int probe = ::openat(m_folder->fd(), m_name.c_str(),
                                   O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        const Lease readers = probe >= 0 ? takeReadLease(probe) : Lease::Unavailable;
        if (probe >= 0) {
            releaseLease(probe);
            ::close(probe);
        }
        if (readers == Lease::InUse)
            return refuse(inUse);
        if (!openForOverwrite(target))
            return giveUp(errno, "opening the original for writing");
    }
    FileStat opened;
    if (!statOpenFile(target, opened))
        return giveUp(errno, "opening the original for writing");
    if (!sameFile(opened, m_original) || opened.stamp() != m_original.stamp())
        return refuse(changed);

    // Claim the space first, so a full disk shows before the original is touched.
    if (newSize > oldSize && !m_sparse) {
        const int allocated = sysCall(FaultOp::Allocate, [&] {
            return ::fallocate(target, FALLOC_FL_KEEP_SIZE, 0, off_t(newSize));
        });
        if (allocated != 0 && errno != EOPNOTSUPP && errno != ENOSYS)
            return giveUp(errno, "reserving space for the new content");
    }

    if (lean && !unpark(m_tempName, m_tempFd, tempId))
        return giveUp(errno, "opening the temporary file again");
    if (copyContent(m_tempFd, target, newSize, buffer, bufferSize, holes)
        && truncateFd(target, off_t(newSize)) && syncFd(target)) {
        FileStat installed;
        if (!statOpenFile(target, installed))
            installed = FileStat {};
        // A lease broken by the kernel after lease-break-time let a waiting program go on
        // while the file was being overwritten: its bytes may be mixed with ours.
        bool overrun = false;
        if (writeLeased && !writeLeaseUnbroken(target)) {
            struct timespec done;
            ::clock_gettime(CLOCK_MONOTONIC, &done);
            overrun = done.tv_sec - leasedAt.tv_sec >= leaseBreakSeconds() - 1;
        }
        endWriteLease(); // a program waiting to open it goes on, with the new content
        closeQuietly(target);
        if (overrun) {
            fail(EBUSY,
                 "another program opened the file while it was rewritten in place and was let "
                 "go on before the rewrite was done; the content from before is in "
                     + copyPath);
            error = m_error;
            closeQuietly(copy);
            if (copyFolder != m_folder->fd())
                ::close(copyFolder);
            abandon();
            return false;
        }
        // The copy loses its name but stays open: the content from before, unnamed, for
        // whoever wants to keep it (an undo); closed by the next begin() otherwise. The
        // removal is made durable before the copy can be closed: until then a power cut may
        // bring the name back, and its blocks must still hold the copy.
        // (The file is whole by now: a failure of this sync fails nothing, so it is no fault
        // point.)
        if (lean) {
            closeQuietly(m_tempFd);
            unpark(copyName, copy, copyId); // kept only if it can be had
        }
        ::unlinkat(copyFolder, copyName.c_str(), 0);
        if (m_syncCopyRemoval || m_inStateFolder)
            retryOnSignal([&] { return ::fsync(copyFolder); });
        if (guarded)
            dropGuard(m_original.dev, m_original.ino, m_name);
        if (copyFolder != m_folder->fd())
            ::close(copyFolder);
        abandon(); // drops the temporary file, which held the new content
        m_keptCopyFd = copy;
        m_installed = installed;
        return true;
    }

    // Put the original back from the safety copy.
    const int failure = errno;
    if (lean) {
        closeQuietly(m_tempFd);
        unpark(copyName, copy, copyId);
    }
    const bool restored = copy >= 0 && copyContent(copy, target, oldSize, buffer, bufferSize, holes)
        && truncateFd(target, off_t(oldSize)) && syncFd(target);
    if (restored)
        return giveUp(failure, "writing in place; the original was restored");
    fail(failure,
         "writing in place; the original could not be restored, its content is in " + copyPath);
    error = m_error;
    endWriteLease();
    closeQuietly(target);
    closeQuietly(copy);
    if (copyFolder != m_folder->fd())
        ::close(copyFolder);
    abandon();
    return false;
}

bool SafeRewrite::park(int &fd, FileStat &id)
{
    if (!statOpenFile(fd, id))
        return false;
    closeQuietly(fd);
    return true;
}

bool SafeRewrite::unpark(const std::string &name, int &fd, const FileStat &id)
{
    fd = retryOnSignal(
        [&] { return ::openat(m_folder->fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC); });
    if (fd < 0)
        return false;
    // The name is in a folder others may write: only the very file closed will do.
    FileStat now;
    if (!statOpenFile(fd, now) || !sameFile(now, id)) {
        closeQuietly(fd);
        errno = ESTALE;
        return false;
    }
    return true;
}

bool SafeRewrite::openForOverwrite(int &target)
{
    // Another read lease on the file (a rewrite of this process prepared through a second
    // link, which is then skipped, or another program's) makes the open fail at once, and
    // asks its holder to give it up: a holder of ours does so at once, another gets a moment.
    // O_NONBLOCK also keeps a FIFO put in the file's place from blocking the run.
    for (int attempt = 0;; ++attempt) {
        target = sysCall(FaultOp::OpenWrite, [&] {
            return ::openat(m_folder->fd(), m_name.c_str(),
                            O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        });
        if (target >= 0)
            return true;
        if (errno != EWOULDBLOCK || attempt == kLeaseBreakTries)
            return false;
        const struct timespec pause
        {
            0, kLeaseBreakPause
        };
        ::nanosleep(&pause, nullptr);
    }
}

bool SafeRewrite::commit(FsError &error)
{
    if (!finish(error) || !install(error))
        return false;
    return syncFolder(*m_folder, error);
}

int SafeRewrite::takeSafetyCopyFd()
{
    const int fd = m_keptCopyFd;
    m_keptCopyFd = -1;
    return fd;
}

int SafeRewrite::takeReplacedFd()
{
    if (m_tempFd >= 0)
        return -1; // not installed: abandon() closes it
    const int fd = m_originalFd;
    m_originalFd = -1;
    return fd;
}

void SafeRewrite::abandon()
{
    closeQuietly(m_keptCopyFd);
    if (m_leased && m_originalFd >= 0)
        releaseLease(m_originalFd);
    m_leased = false;
    closeQuietly(m_originalFd);
    if (m_tempFd >= 0) {
        ::close(m_tempFd);
        m_tempFd = -1;
    }
    if (!m_tempName.empty() && m_folder)
        ::unlinkat(m_folder->fd(), m_tempName.c_str(), 0);
    m_tempName.clear();
    m_used = 0;
    m_finished = false;
    m_needsSync = false;
}

} // namespace orvane::platform
