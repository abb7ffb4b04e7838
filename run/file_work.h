#pragma once

// One file's work ahead of the walk, the same on whichever thread does it: read the file, ask
// the action whether it matches and, for a matched file of a writing action, stream the new
// text into a temporary file beside it, whose sync goes to the run's SyncBatcher. Nothing
// done here touches an original.

#include "platform/file_system.h"
#include "platform/safe_rewrite.h"
#include "run/file_preview.h"
#include "run/sync_batcher.h"
#include "text/file_rewriters.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace orvane {

// What a pipeline leaves alone, and what a file with several names gets.
struct PipelineScope
{
    bool skipBinary = false;
    platform::SafeRewrite::LinkedNames linkedNames = platform::SafeRewrite::LinkedNames::EditAll;
    bool tellBytes = false; // a listed file that is not valid UTF-8 is told as read as bytes
};

// What was found and prepared for one file.
struct FileSlot
{
    platform::FileStat stat; // the file's facts when it was read (readOk)
    platform::SafeRewrite rewrite; // writes through the preparing thread's buffer
    platform::FsError error; // why readOk or prepared is false
    bool readOk = false;
    bool matched = false;
    bool prepared = false; // a temporary file waits for makeDurable() and install()
    bool stopped = false; // left undone: the run was stopped before or while on it
    bool binary = false; // matched, but its first bytes say it is not text: left alone
    bool refused = false; // matched, but the new text has no place in its encoding
    Encoding encoding = Encoding::Utf8; // what it was read in (none: not valid UTF-8)
    std::int64_t matches = 0; // occurrences handled (Just Find: counted only when asked)
    FileLook look; // for a run that does not write: what writing would do
    std::uint64_t syncTicket = 0; // with the SyncBatcher; 0: install() syncs it itself
    // What the file's task shared: its folder (which the rewrite works in) and what holds
    // its name, kept until the slot is released or reset.
    std::shared_ptr<const platform::Folder> folder;
    std::shared_ptr<const void> names;
};

// Prepares a file in place of the action (the undo: the content from before put back), on
// whichever thread does the file. Sets readOk, prepared (a rewrite finished, not synced) and
// error as the action's preparation would; the sync is queued as for the action's files.
class FilePreparer
{
public:
    virtual ~FilePreparer() = default;
    virtual void prepare(const platform::Folder &folder, const char *name, FileSlot &slot,
                         platform::FileReader &reader, char *buffer, std::size_t size)
        = 0;
};

class FileWork
{
public:
    // What a thread reuses from file to file: the content of the file in hand and the
    // buffer its rewrite streams through. One per thread, not per slot, so memory and page
    // faults do not grow with the window.
    struct Scratch
    {
        platform::FileReader reader;
        std::unique_ptr<char[]> writeBuffer;
    };

    // See FilePipeline's constructor.
    FileWork(const FileRewriters &rewriters, bool writes, const std::atomic<bool> *running,
             RunPreview preview, bool countFinds, SyncBatcher *durability,
             const PipelineScope &scope);

    // Does the file `name` of `folder` into `slot`. A file that cannot have the memory it
    // needs fails alone, with ENOMEM.
    void operator()(const platform::Folder &folder, const char *name, FileSlot &slot,
                    Scratch &scratch) const;

    bool writes() const { return m_writes; }
    void setPreparer(FilePreparer *preparer) { m_preparer = preparer; }
    // Where prepared temporary files are synced (null: each by install(), on the walk).
    SyncBatcher *durability() const { return m_durability; }

private:
    void prepare(const platform::Folder &folder, const char *name, FileSlot &slot,
                 Scratch &scratch) const;

    const FileRewriters &m_rewriters;
    const bool m_writes;
    const std::atomic<bool> *const m_running;
    const RunPreview m_preview;
    const bool m_countFinds;
    SyncBatcher *const m_durability;
    const bool m_skipBinary;
    const bool m_tellBytes;
    FilePreparer *m_preparer = nullptr; // none: the action's own preparation
};

} // namespace orvane
