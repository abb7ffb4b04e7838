#include "platform/safe_rewrite.h"

// The in-place install: the original overwritten behind a synced safety copy, restored from
// it on any error.

#include "platform/content_copy.h"
#include "platform/fault_point.h"
#include "platform/read_lease.h"
#include "platform/sys_call.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace orvane::platform {

namespace {

// How long an in-place write waits for another holder of a lease on the file to give it up.
constexpr int kLeaseBreakTries = 50;
constexpr long kLeaseBreakPause = 20'000'000; // ns

// The file system has no unnamed files (NFS, many FUSE file systems): the copy is named at
// once, as before such files existed.
bool noUnnamedFiles(int errorCode)
{
    return errorCode == EOPNOTSUPP || errorCode == EINVAL || errorCode == EISDIR;
}

} // namespace

bool SafeRewrite::installInPlace(FsError &error)
{
    const std::size_t newSize = m_total;
    const std::size_t oldSize = std::size_t(m_original.size);
    const Holes holes = m_sparse ? Holes::Punch : Holes::Fill;
    UniqueFd target;
    UniqueFd copy;
    UniqueFd stateFolder; // open while the safety copy lies in the state folder
    int copyFolder = -1; // where the safety copy lies: the file's folder or stateFolder
    bool writeLeased = false;
    std::string copyName;
    std::string copyPath;
    // The copy is made unnamed and named once durable: the name it gets in the state folder,
    // or whether it gets a side name beside the file.
    std::string unnamedName;
    bool unnamedSide = false;

    bool guarded = false; // noteGuard() made
    auto dropCopy = [&] {
        if (guarded)
            dropGuard(m_original.dev, m_original.ino, m_name);
        guarded = false;
        copy.reset();
        if (!copyName.empty())
            retryOnSignal([&] { return ::unlinkat(copyFolder, copyName.c_str(), 0); });
        copyName.clear();
        stateFolder.reset();
        copyFolder = -1;
    };
    auto endWriteLease = [&] {
        if (writeLeased)
            releaseLease(target.get());
        writeLeased = false;
    };
    auto giveUp = [&](int errorCode, std::string_view what) {
        fail(errorCode, what);
        error = m_error;
        endWriteLease();
        target.reset();
        dropCopy();
        abandon();
        return false;
    };
    auto refuse = [&](std::string_view why) {
        error.refuse(m_folder->childPath(m_name), why);
        endWriteLease();
        target.reset();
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
        FsError opened;
        stateFolder = openStateFolder(opened);
        copyFolder = stateFolder.get();
        if (!stateFolder)
            return giveUp(opened.code, "creating the safety copy in " + stateFolderText());
        copy = createUnnamedIn(copyFolder);
        if (copy) {
            unnamedName = stateCopyName(m_original.dev, m_original.ino, m_name);
        } else if (noUnnamedFiles(errno)) {
            copyName = stateCopyName(m_original.dev, m_original.ino, m_name);
            copy.reset(sysCall(FaultOp::OpenWrite, [&] {
                return ::openat(copyFolder, copyName.c_str(),
                                O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            }));
        }
        if (!copy) {
            copyName.clear();
            return giveUp(errno, "creating the safety copy in " + stateFolderText());
        }
        markStateCopy(copy.get(), m_originalFd.get());
    } else {
        copyFolder = m_folder->fd();
        FsError created;
        // Unnamed until its content is durable: a crash before never leaves a copy of the
        // right size with other bytes for the user to restore from.
        copy = createUnnamedIn(copyFolder);
        unnamedSide = bool(copy);
        if (!copy && noUnnamedFiles(errno))
            copy = createSideFile(*m_folder, m_name, ".orig", copyName, created);
        else if (!copy)
            created.set(errno, m_folder->childPath(m_name));
        // Short of descriptors: the named temporary file and the copy are closed whenever
        // they are not in use and opened again by name (and checked), so that an in-place
        // rewrite needs no more descriptors at once than a rename does.
        if (!copy && created.code == EMFILE && !m_tempName.empty()) {
            lean = true;
            if (!park(m_tempFd, tempId))
                return giveUp(errno, "creating the safety copy");
            created.clear();
            copy = createSideFile(*m_folder, m_name, ".orig", copyName, created);
        }
        if (!copy) {
            copyName.clear();
            return giveUp(created.code, "creating the safety copy");
        }
        markStateCopy(copy.get(), m_originalFd.get());
    }
    if (!copyContent(m_originalFd.get(), copy.get(), oldSize, buffer, bufferSize,
                     m_sparse ? Holes::Skip : Holes::Fill)
        || (m_sparse && !truncateFd(copy.get(), off_t(oldSize))))
        return giveUp(errno, "writing the safety copy");
    if (!syncFd(copy.get()))
        return giveUp(errno, "syncing the safety copy");
    if (!unnamedName.empty()) {
        FsError named;
        if (!linkUnnamed(copy.get(), copyFolder, unnamedName, named))
            return giveUp(named.code, "creating the safety copy in " + stateFolderText());
        copyName = unnamedName;
    } else if (unnamedSide) {
        FsError named;
        if (!linkUnnamedSide(copy.get(), *m_folder, m_name, ".orig", copyName, named))
            return giveUp(named.code, "creating the safety copy");
    }
    copyPath = m_inStateFolder ? stateFolderPath() + "/" + copyName : m_folder->childPath(copyName);
    if (!syncFd(copyFolder))
        return giveUp(errno, "syncing the safety copy");
    if (lean && !park(copy, copyId))
        return giveUp(errno, "syncing the safety copy");
    // Another name of the file may be met first by a later run: the copy is noted by the
    // file's identity too.
    if (!m_inStateFolder && m_original.nlink > 1)
        guarded = noteGuard(m_original.dev, m_original.ino, m_name, copyPath);

    // Nobody wrote while the copy was made: it is the whole original.
    FileStat now;
    if (!statOpenFile(m_originalFd.get(), now))
        return giveUp(errno, "opening the original for writing");
    if (m_leased && !leaseHeld(m_originalFd.get()))
        return refuse(inUse);
    if (now.stamp() != m_original.stamp())
        return refuse(changed);

    // Our own read lease would stand in the way of our own write (an open for writing breaks
    // it), and our own read descriptor in the way of the write lease taken below.
    if (m_leased)
        releaseLease(m_originalFd.get());
    m_leased = false;
    m_originalFd.reset();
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
    const Lease lease = takeWriteLease(target.get());
    if (lease == Lease::Held) {
        writeLeased = true;
        ::clock_gettime(CLOCK_MONOTONIC, &leasedAt);
    } else if (lease == Lease::InUse) {
        target.reset();
        const UniqueFd probe(retryOnSignal([&] {
            return ::openat(m_folder->fd(), m_name.c_str(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        }));
        const Lease readers = probe ? takeReadLease(probe.get()) : Lease::Unavailable;
        if (probe)
            releaseLease(probe.get());
        if (readers == Lease::InUse)
            return refuse(inUse);
        if (!openForOverwrite(target))
            return giveUp(errno, "opening the original for writing");
    }
    FileStat opened;
    if (!statOpenFile(target.get(), opened))
        return giveUp(errno, "opening the original for writing");
    if (!sameFile(opened, m_original) || opened.stamp() != m_original.stamp())
        return refuse(changed);

    // Claim the space first, so a full disk shows before the original is touched.
    if (newSize > oldSize && !m_sparse) {
        const int allocated = sysCall(FaultOp::Allocate, [&] {
            return ::fallocate(target.get(), FALLOC_FL_KEEP_SIZE, 0, off_t(newSize));
        });
        if (allocated != 0 && errno != EOPNOTSUPP && errno != ENOSYS)
            return giveUp(errno, "reserving space for the new content");
    }

    if (lean && !unpark(m_tempName, m_tempFd, tempId))
        return giveUp(errno, "opening the temporary file again");
    if (copyContent(m_tempFd.get(), target.get(), newSize, buffer, bufferSize, holes)
        && truncateFd(target.get(), off_t(newSize)) && syncFd(target.get())) {
        FileStat installed;
        if (!statOpenFile(target.get(), installed))
            installed = FileStat {};
        // A lease broken by the kernel after lease-break-time let a waiting program go on
        // while the file was being overwritten: its bytes may be mixed with ours.
        bool overrun = false;
        if (writeLeased && !writeLeaseUnbroken(target.get())) {
            struct timespec done;
            ::clock_gettime(CLOCK_MONOTONIC, &done);
            overrun = done.tv_sec - leasedAt.tv_sec >= leaseBreakSeconds() - 1;
        }
        endWriteLease(); // a program waiting to open it goes on, with the new content
        target.reset();
        if (overrun) {
            fail(EBUSY,
                 "another program opened the file while it was rewritten in place and was let "
                 "go on before the rewrite was done; the content from before is in "
                     + copyPath);
            error = m_error;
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
            m_tempFd.reset();
            unpark(copyName, copy, copyId); // kept only if it can be had
        }
        retryOnSignal([&] { return ::unlinkat(copyFolder, copyName.c_str(), 0); });
        if (m_syncCopyRemoval || m_inStateFolder)
            retryOnSignal([&] { return ::fsync(copyFolder); });
        if (guarded)
            dropGuard(m_original.dev, m_original.ino, m_name);
        stateFolder.reset();
        abandon(); // drops the temporary file, which held the new content
        m_keptCopyFd = std::move(copy);
        m_installed = installed;
        return true;
    }

    // Put the original back from the safety copy.
    const int failure = errno;
    if (lean) {
        m_tempFd.reset();
        unpark(copyName, copy, copyId);
    }
    const bool restored = copy
        && copyContent(copy.get(), target.get(), oldSize, buffer, bufferSize, holes)
        && truncateFd(target.get(), off_t(oldSize)) && syncFd(target.get());
    if (restored)
        return giveUp(failure, "writing in place; the original was restored");
    fail(failure,
         "writing in place; the original could not be restored, its content is in " + copyPath);
    error = m_error;
    endWriteLease();
    abandon();
    return false;
}

bool SafeRewrite::park(UniqueFd &fd, FileStat &id)
{
    if (!statOpenFile(fd.get(), id))
        return false;
    fd.reset();
    return true;
}

bool SafeRewrite::unpark(const std::string &name, UniqueFd &fd, const FileStat &id)
{
    fd.reset(retryOnSignal(
        [&] { return ::openat(m_folder->fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC); }));
    if (!fd)
        return false;
    // The name is in a folder others may write: only the very file closed will do.
    FileStat now;
    if (!statOpenFile(fd.get(), now) || !sameFile(now, id)) {
        fd.reset();
        errno = ESTALE;
        return false;
    }
    return true;
}

bool SafeRewrite::openForOverwrite(UniqueFd &target)
{
    // Another read lease on the file (a rewrite of this process prepared through a second
    // link, which is then skipped, or another program's) makes the open fail at once, and
    // asks its holder to give it up: a holder of ours does so at once, another gets a moment.
    // O_NONBLOCK also keeps a FIFO put in the file's place from blocking the run.
    for (int attempt = 0;; ++attempt) {
        target.reset(sysCall(FaultOp::OpenWrite, [&] {
            return ::openat(m_folder->fd(), m_name.c_str(),
                            O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        }));
        if (target)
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

} // namespace orvane::platform
