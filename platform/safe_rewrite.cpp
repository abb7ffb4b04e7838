#include "platform/safe_rewrite.h"

#include "platform/content_copy.h"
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
        if (retryOnSignal([&] { return ::sigaction(SIGXFSZ, nullptr, &current); }) == 0
            && current.sa_handler == SIG_DFL && !(current.sa_flags & SA_SIGINFO)) {
            current.sa_handler = SIG_IGN;
            retryOnSignal([&] { return ::sigaction(SIGXFSZ, &current, nullptr); });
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
    if (euid != 0 && st.uid != euid
        && retryOnSignal([&] { return ::faccessat(folder.fd(), name, W_OK, AT_EACCESS); }) != 0) {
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
    m_originalFd.reset(how == Original::Take ? original.releaseFd() : retryOnSignal([&] {
        return ::fcntl(original.fd(), F_DUPFD_CLOEXEC, 0);
    }));
    if (!m_originalFd) {
        error.set(errno, folder.childPath(m_name));
        return false;
    }
    m_flags = inodeFlags(m_originalFd.get());
    if (isLockedByFlags(m_flags))
        return refuseAfterOpen(error, "immutable or append-only file (chattr +i or +a)");
    switch (takeReadLease(m_originalFd.get())) {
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
    m_sparse = hasHoles(m_originalFd.get(), st);

    FsError created;
    m_tempFd = createSideFile(folder, m_name, ".tmp", m_tempName, created);
    if (!m_tempFd && created.code == EACCES) {
        // A folder the user may not write, holding a file the user may: edited in place,
        // with its new content prepared, and its safety copy kept, in the state folder.
        m_tempName.clear();
        if (keepsOtherNames())
            return refuseLinkedInPlace(error,
                                       "its folder is not writable, so this name can't "
                                       "get a file of its own");
        m_inStateFolder = true;
        m_mode = RewriteMode::InPlace;
        created.clear();
        m_tempFd = createUnnamedStateFile(created);
    }
    if (!m_tempFd) {
        const int failure = created.code;
        m_tempName.clear();
        m_error.clear();
        fail(failure,
             m_inStateFolder ? "creating the temporary file in " + stateFolderText()
                             : std::string("creating the temporary file"));
        error = m_error;
        m_error.clear();
        releaseLease(m_originalFd.get());
        m_leased = false;
        m_originalFd.reset();
        return false;
    }
    if (m_mode == RewriteMode::Rename) {
        FsError failure;
        const AttributeCopy early = copyEarlyFlags(m_flags, m_tempFd.get(), failure);
        if (early == AttributeCopy::NeedsInPlace) {
            if (keepsOtherNames())
                return refuseLinkedInPlace(error,
                                           "a file of its own for this name could not "
                                           "keep its inode flags");
            m_mode = RewriteMode::InPlace;
        } else if (early == AttributeCopy::Failed) {
            fail(failure.code, failure.path);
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
        releaseLease(m_originalFd.get());
    m_leased = false;
    m_originalFd.reset();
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
        return writeFully(m_tempFd.get(), data, size);
    // The temporary file is new: blocks of zeros stay holes, its size is set in finish().
    const off_t offset = off_t(m_total - m_used - (data == m_buffer ? 0 : size));
    return writeAt(m_tempFd.get(), data, size, offset, Holes::Skip);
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
        retryOnSignal([&] {
            return ::sync_file_range(m_tempFd.get(), off_t(m_synced), off_t(written - m_synced),
                                     SYNC_FILE_RANGE_WRITE);
        });
        m_synced = written;
    }
}

bool SafeRewrite::append(std::string_view bytes)
{
    // After finish() the temporary file is synced: bytes added then would not be durable.
    if (!m_tempFd || m_finished || m_error.failed())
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
    if (!m_tempFd)
        return false;
    if (!flushBuffer()) {
        error = m_error;
        abandon();
        return false;
    }
    // Advisory: a kernel or file system without it just syncs later, in finish().
    retryOnSignal([&] {
        return ::sync_file_range(m_tempFd.get(), off_t(m_synced), 0, SYNC_FILE_RANGE_WRITE);
    });
    m_synced = m_total - m_used;
    return true;
}

bool SafeRewrite::copyAttributes(FsError &error)
{
    FsError failure;
    switch (platform::copyAttributes(m_originalFd.get(), m_flags, m_original, m_tempFd.get(),
                                     failure)) {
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
    fail(failure.code, failure.path);
    error = m_error;
    return false;
}

bool SafeRewrite::finish(FsError &error, SyncMode sync)
{
    if (!m_tempFd) {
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
    if (m_sparse && !truncateFd(m_tempFd.get(), off_t(m_total))) {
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
    } else if (!syncFd(m_tempFd.get())) {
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
    if (!statOpenFile(m_originalFd.get(), now)) {
        error.set(errno, m_folder->childPath(m_name));
        return false;
    }
    if (now.stamp() != m_original.stamp()) {
        error.refuse(m_folder->childPath(m_name), changed);
        return false;
    }
    // ...and which no program opened for writing since begin(): its bytes would go to the
    // replaced file.
    if (m_leased && !leaseHeld(m_originalFd.get())) {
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
        if (!syncFd(m_tempFd.get())) {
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
        if (!leaseHeld(m_originalFd.get())) {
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
        retryOnSignal([&] { return ::unlinkat(m_folder->fd(), m_tempName.c_str(), 0); });
    }
    if (m_leased)
        releaseLease(m_originalFd.get());
    m_leased = false;
    // The renamed temporary file is the file now: its facts tell a later change from none.
    if (!statOpenFile(m_tempFd.get(), m_installed))
        m_installed = FileStat {};
    m_tempFd.reset();
    m_tempName.clear();
    m_finished = false;
    return true;
}

bool SafeRewrite::commit(FsError &error)
{
    if (!finish(error) || !install(error))
        return false;
    return syncFolder(*m_folder, error);
}

int SafeRewrite::takeSafetyCopyFd()
{
    return m_keptCopyFd.release();
}

int SafeRewrite::takeReplacedFd()
{
    if (m_tempFd)
        return -1; // not installed: abandon() closes it
    return m_originalFd.release();
}

void SafeRewrite::abandon()
{
    m_keptCopyFd.reset();
    if (m_leased && m_originalFd.valid())
        releaseLease(m_originalFd.get());
    m_leased = false;
    m_originalFd.reset();
    m_tempFd.reset();
    if (!m_tempName.empty() && m_folder)
        retryOnSignal([&] { return ::unlinkat(m_folder->fd(), m_tempName.c_str(), 0); });
    m_tempName.clear();
    m_used = 0;
    m_finished = false;
    m_needsSync = false;
}

} // namespace orvane::platform
