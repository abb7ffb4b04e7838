#pragma once

// What the last writing run needs to be taken back, held without writing anything new: for
// every file it rewrote, the folder that holds it (a descriptor, shared by the files of one
// folder), its name, the file's facts right after the run installed it, and its content from
// before. A rename leaves that content in the replaced original, which stays open here
// instead of being closed; an in-place rewrite leaves it in its safety copy, whose name is
// removed. No named file remains anywhere.
//
// Descriptors are limited: the store takes a share of what the process may open when a run
// begins, and once that share is used, copies further contents into one unnamed spill file
// (on a disk: the state folder, else /var/tmp) and closes their descriptors. A folder beyond
// the share is kept as its path and identity (device, inode), opened again at undo time and
// used only if it is still the same folder.
//
// Undo gives every held file its bytes from before through the same safe rewrite, in the
// run's order, unless the file changed since the run (by anyone): that one is left as it is
// and reported.
//
// The walk's thread fills the store; undo runs on a thread of its own; the window reads it
// between runs. Every call takes the store's lock; Show Changes only long enough to take
// what it reads (takeHeld), never while it reads and diffs.

#include "platform/file_system.h"
#include "platform/unique_fd.h"
#include "run/run_sink.h"
#include "run/run_types.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orvane {

namespace platform {
class FileFacts;
class SafeRewrite;
} // namespace platform

class DescriptorCloser;

class UndoStore
{
public:
    UndoStore();
    ~UndoStore(); // releases everything held
    UndoStore(const UndoStore &) = delete;
    UndoStore &operator=(const UndoStore &) = delete;

    // A writing run with `settings` begins: what the last one left is released.
    void beginRun(const RunSettings &settings);
    // A writing run with `settings` begins in a process that may open `limit` descriptors and
    // holds `inUse`: what the last one left stays held until this one keeps its first file (a
    // run that writes nothing leaves the last undo as it was). Returns the descriptors the
    // store may come to hold (takeShare, as if what it holds now were released).
    std::size_t beginWritingRun(const RunSettings &settings, std::size_t limit, std::size_t inUse);
    // Then: the descriptors the store may come to hold during the run (a share of the
    // `limit - inUse` still free), which the run leaves out of its own budget.
    std::size_t takeShare(std::size_t limit, std::size_t inUse);
    // Tests: holds at most `descriptors` (spill file included) whatever the share.
    void limitDescriptors(std::size_t descriptors);

    // Right after `rewrite` installed the new content of `name` in `folder` (listed as
    // `listedName` in `listedFolder`, which differs for a link's target): takes the old
    // content's descriptor from the rewrite. `before`: the file's facts as the run read it.
    void keep(const std::string &listedFolder, std::string_view listedName,
              const platform::Folder &folder, const char *name, platform::SafeRewrite &rewrite,
              const platform::FileStat &before);

    // Closes everything; nothing is left to undo.
    void release();

    struct Totals
    {
        std::size_t files = 0; // held files
        std::uint64_t bytes = 0; // their contents from before, together
        std::size_t descriptors = 0; // open now (folders, contents, the spill file)
        std::size_t spilled = 0; // contents copied into the spill file
    };
    Totals totals() const;
    bool empty() const;

    // The changes the run made to the file listed as `listedName` in `listedFolder`, as
    // unified-diff hunks (the run's action applied again to the held content from before).
    // False when the store holds no content from before for it.
    bool changesOf(const std::string &listedFolder, std::string_view listedName, std::string &hunks,
                   platform::FsError &error) const;

    // What changesFrom() needs of one held file. Taken under the lock, so that the long work
    // runs without it on a thread of its own: a descriptor of its own to the content from
    // before (the store may release its descriptors meanwhile: the next writing run, an
    // undo), where that content lies in it, and a copy of the run's settings. Move-only; the
    // descriptor is closed with it.
    struct HeldContent
    {
        platform::UniqueFd fd;
        std::uint64_t offset = 0;
        std::uint64_t size = 0;
        RunSettings settings;
        std::string path; // the file's, for what a failure names
    };
    // False, with the reason, when the store holds no content from before for the file.
    bool takeHeld(const std::string &listedFolder, std::string_view listedName, HeldContent &held,
                  platform::FsError &error) const;
    // The hunks of changesOf() from what takeHeld() gave, without the store. Gives up between
    // two reads once `keepGoing` turns false (the result is then not wanted: false, no error).
    static bool changesFrom(const HeldContent &held, std::string &hunks, platform::FsError &error,
                            const std::atomic<bool> *keepGoing = nullptr);

    // Gives every held file its content from before, in the run's order; a run in the sense
    // of RunSink: rows for the restored files, failures for the others, each file visited
    // once done with (with the count restored so far), and an undo's summary at the end.
    // Files are read and their temporary files written ahead on a run's pipeline; each is
    // installed in its turn, as a run's files are. `state` is begun with BeginRun by the caller;
    // StopRun stops it between files, and what was not reached stays held for a later undo.
    // Afterwards the rest is released.
    void undo(RunState &state, RunSink &sink, const platform::FileFacts &facts);

private:
    struct FolderRef
    {
        std::uint64_t dev = 0;
        std::uint64_t ino = 0;
        platform::Folder folder; // open, or closed with its path kept
        std::string path;
    };
    struct Entry
    {
        std::uint32_t folder = 0; // in m_folders
        std::string name;
        std::string listedFolder;
        std::string listedName;
        platform::FileStamp installed {};
        platform::UniqueFd fd; // the content from before; none when spilled or not held
        std::uint64_t offset = 0; // in the spill file
        std::uint64_t size = 0;
        bool held = false;
        std::string why; // not held: the reason
    };
    struct IdHash
    {
        std::size_t operator()(const std::pair<std::uint64_t, std::uint64_t> &id) const noexcept
        {
            return std::hash<std::uint64_t>()(id.second * 0x9E3779B97F4A7C15ULL ^ id.first);
        }
    };

    class Restorer;

    bool spill(int fd, std::uint64_t size, std::uint64_t &offset, platform::FsError &error);
    // Opens the folder by its kept path into `folder`, if it is still the same folder.
    bool reopen(const FolderRef &ref, platform::Folder &folder, platform::FsError &error) const;
    bool appendContent(const Entry &entry, platform::SafeRewrite &rewrite, char *buffer,
                       std::size_t size, platform::FsError &error) const;
    void releaseLocked();
    bool haveDescriptor() const { return m_open + 1 < m_share; } // one stays for the spill file

    mutable std::mutex m_mutex;
    RunSettings m_settings;
    // A writing run began: what is held goes when it keeps its first file.
    bool m_runPending = false;
    RunSettings m_pendingSettings;
    std::vector<FolderRef> m_folders;
    std::unordered_map<std::pair<std::uint64_t, std::uint64_t>, std::uint32_t, IdHash> m_folderIds;
    std::vector<Entry> m_entries;
    platform::UniqueFd m_spillFd;
    // Closes what an undo let go, after the undo has returned: freeing those files' blocks
    // (on a disk that trims, a wait per file) is no part of the undo's work.
    std::unique_ptr<DescriptorCloser> m_letGo;
    std::uint64_t m_spillSize = 0;
    std::size_t m_share = 0;
    std::size_t m_open = 0; // folder and content descriptors held (not the spill file)
    std::size_t m_testLimit = SIZE_MAX;
    std::uint64_t m_bytes = 0;
    std::size_t m_spilled = 0;
};

} // namespace orvane
