#pragma once

// Rewrites a file without ever putting its old content at risk.
//
// The new content streams through a large reused buffer into a temporary file in the same
// folder (O_EXCL, mode 0600). finish() gives it exactly the original's attributes (owner,
// group, inode flags, extended attributes and ACL, holes, then mode; file_attributes.h) and
// syncs it; install() checks that the original has not changed since it was read and that
// no other program has it open for writing, and renames the temporary file over it. The
// folder is synced by the caller once after its renames (syncFolder), so syncs can be
// batched.
//
// Where a rename would lose what an in-place write keeps (several hard links, an owner, flag
// or attribute the process cannot give a new file, or a folder it may not write), install()
// overwrites the original in place behind a synced safety copy, restoring from it on any error. The
// copy lies beside the file, or, when the folder is not writable, in the user's state folder
// (rewrite_names.h).
//
// From begin() until the file is installed or abandoned, a read lease on the original tells
// whether another program has it open for writing or opens it meanwhile (read_lease.h): such
// a file is left as it is and reported, since bytes it writes after a rename would be lost.
//
// Any error before the rename (or before the in-place overwrite) removes the temporary file
// and leaves the original byte for byte as it was. One object serves any number of files,
// one at a time; it allocates only when its buffer is first used.

#include "platform/file_system.h"
#include "platform/rewrite_names.h"
#include "platform/unique_fd.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace orvane::platform {

// When finish() makes the temporary file durable.
enum class SyncMode : std::uint8_t {
    Now, // fsync of the temporary file itself
    Later, // by the caller (several files' syncs overlapped), then markDurable()
};

enum class RewriteMode : std::uint8_t {
    Rename, // temporary file renamed over the original
    InPlace, // original overwritten behind a safety copy
};

class SafeRewrite
{
public:
    explicit SafeRewrite(std::size_t bufferSize = std::size_t(1) << 20);
    ~SafeRewrite(); // abandons a rewrite still under way
    SafeRewrite(const SafeRewrite &) = delete;
    SafeRewrite &operator=(const SafeRewrite &) = delete;

    // What is done with a file that has several names (hard links).
    enum class LinkedNames : std::uint8_t {
        EditAll, // in place behind a safety copy: every name, wherever it lies, changes
        OwnCopy, // renamed over like any file: the name rewritten gets a file of its own,
                 // the others keep the old content; refused where that can't be done
    };
    void setLinkedNames(LinkedNames how) { m_linkedNames = how; }

    // How begin() gets its descriptor of the original.
    enum class Original : std::uint8_t {
        Duplicate, // a descriptor of its own; `original` stays open
        Take, // the reader's own (releaseFd()); saves a system call per file
    };
    // Starts rewriting `name` in `folder`, whose content `original` has just read (and still
    // holds open). Refuses a file without the owner's write bit, or, when not root, one the
    // user may not write; an immutable or append-only file; a file with a safety copy left in
    // the state folder by an earlier run; a file another program has open for writing. Then
    // takes the read lease and creates the temporary file. Keeps a descriptor of the
    // original and a copy of its facts, so `original` may go on to the next file at once
    // (several rewrites of one folder can be pending, their syncs overlapped); `folder` must
    // stay open until install() or abandon().
    bool begin(const Folder &folder, const char *name, FileReader &original, FsError &error,
               Original how = Original::Duplicate);
    // Buffers bytes, writing the buffer out whenever it fills (short writes and EINTR
    // handled). After a failure it returns false and ignores further bytes; finish() reports.
    bool append(std::string_view bytes);
    // Asks the kernel to start writing the temporary file back without waiting
    // (sync_file_range), so that the syncs of several files overlap. Optional; a large file
    // is also pushed out this way every few megabytes while it is written.
    bool startSync(FsError &error);
    // Writes out the buffer, copies the attributes onto the temporary file (one the process
    // cannot set switches to RewriteMode::InPlace) and syncs it:
    // afterwards the new content is durable, the original still untouched.
    // With SyncMode::Later the sync is left to the caller, who syncs tempFd() after finish()
    // returned and then calls markDurable(); install() syncs the file itself when
    // that was not done, so nothing is ever renamed into place before it is durable.
    bool finish(FsError &error, SyncMode sync = SyncMode::Now);
    // The caller's sync covered the temporary file (it is a sync point for injected faults,
    // as the file's own fsync would be). On failure the rewrite is abandoned.
    bool markDurable(FsError &error);
    // Checks on the original's descriptor that it is unchanged since it was read (size,
    // mtime, ctime), that its name still leads to it, and that its read lease stands (no
    // writer opened it), then renames over it, or rewrites it in place behind a safety copy. On
    // failure the original is as it was read (changed since: left as the other writer made it) and
    // no temporary file remains. The folder still needs syncFolder() for the rename to be durable.
    bool install(FsError &error);
    // finish() + install() + syncFolder(): the whole rewrite of one file.
    bool commit(FsError &error);
    // Removes the temporary file; the original is untouched. Safe to call at any time.
    void abandon();

    // An in-place install() syncs the folder of the safety copy it removes before the copy
    // can be closed (until then a power cut may give the name back, and the copy's blocks
    // must still be its own). A caller that syncs the file's folder itself afterwards, and
    // keeps the copy open until then (takeSafetyCopyFd), may say so: false. A copy in the
    // state folder is always synced here.
    void setSyncsCopyRemoval(bool now) { m_syncCopyRemoval = now; }
    bool syncsCopyRemoval() const { return m_syncCopyRemoval || m_inStateFolder; }

    // Writes through `buffer` (of `size` bytes, at least 4 KiB) instead of a buffer of its
    // own, until lendBuffer(nullptr, 0). The buffer is used only from begin() to finish(), so
    // a thread can lend one buffer to the rewrites it prepares one after another and leave
    // their install() to another thread. Null: back to the rewrite's own buffer.
    void lendBuffer(char *buffer, std::size_t size);

    // After install(): the descriptor of the replaced original, still open, handed to the
    // caller (-1 when none). Closing the last descriptor of a file that lost its name frees
    // its blocks, which costs as much as writing a small file; the caller chooses the thread.
    int takeReplacedFd();
    // After an in-place install(): the safety copy, its name already removed (an unnamed file
    // holding the content from before), handed to the caller (-1 when none). Kept until the
    // next begin() or abandon() otherwise.
    int takeSafetyCopyFd();
    // After install(): the descriptor that still reads the content from before (the unnamed
    // safety copy, or else the replaced original), -1 when none; it stays the rewrite's.
    int oldContentFd() const
    {
        return m_keptCopyFd ? m_keptCopyFd.get() : !m_tempFd ? m_originalFd.get() : -1;
    }
    // After install(): the facts of the file as installed (to tell later whether anyone
    // changed it since).
    const FileStat &installedStat() const { return m_installed; }

    bool active() const { return m_tempFd.valid(); }
    // The temporary file while active(), for a caller that syncs it (SyncMode::Later).
    int tempFd() const { return m_tempFd.get(); }
    RewriteMode mode() const { return m_mode; }
    // Bytes appended since begin().
    std::size_t written() const { return m_total; }

private:
    bool flushBuffer();
    bool writeOut(const char *data, std::size_t size);
    void pushOut();
    bool copyAttributes(FsError &error);
    bool checkUnchanged(FsError &error);
    bool installInPlace(FsError &error);
    bool openForOverwrite(UniqueFd &target);
    // Closes `fd`, keeping its identity; opens `name` again as that very file.
    bool park(UniqueFd &fd, FileStat &id);
    bool unpark(const std::string &name, UniqueFd &fd, const FileStat &id);
    bool refuseAfterOpen(FsError &error, std::string_view why);
    // A file with several names that only an in-place rewrite could edit, while the other
    // names are to keep their content: refused, the temporary file removed.
    bool refuseLinkedInPlace(FsError &error, std::string_view why);
    bool keepsOtherNames() const
    {
        return m_linkedNames == LinkedNames::OwnCopy && m_original.nlink > 1;
    }
    void fail(int errorCode, std::string_view what);

    std::size_t m_bufferSize; // of the buffer in use, and of the in-place copy buffer
    std::size_t m_ownSize;
    char *m_buffer = nullptr; // in use: m_own or a lent one
    char *m_own = nullptr;
    std::size_t m_used = 0;
    std::size_t m_total = 0;
    std::size_t m_synced = 0;

    const Folder *m_folder = nullptr;
    UniqueFd m_originalFd;
    bool m_leased = false; // a read lease on m_originalFd
    unsigned m_flags = 0; // the original's inode flags
    bool m_sparse = false; // the original has holes: so will the new file
    bool m_syncCopyRemoval = true;
    bool m_inStateFolder = false; // the folder is not writable: temporary file and safety
                                  // copy live in the state folder
    FileStat m_original;
    std::string m_name;
    std::string m_tempName;
    UniqueFd m_tempFd;
    UniqueFd m_keptCopyFd; // the unnamed safety copy of the last in-place install
    FileStat m_installed;
    bool m_finished = false;
    bool m_needsSync = false; // finished with SyncMode::Later, not yet made durable
    RewriteMode m_mode = RewriteMode::Rename;
    LinkedNames m_linkedNames = LinkedNames::EditAll;
    FsError m_error; // first failure while appending
};

} // namespace orvane::platform
