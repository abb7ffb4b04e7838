#pragma once

// Show Changes' data: what the last run did to one of the files it listed. For a writing run,
// the unified-diff hunks of its change, made again from the content from before that the undo
// store holds, so a file changed or removed since still shows what the run did; for Just Find,
// the lines of the file as it is now that hold the find text. A file in a legacy encoding is
// decoded for a person, with the run's action or find text applied to the decoded text.
//
// prepare() runs on the front end's thread and takes only what the reading needs, as the
// store may let go of its content meanwhile (the next run, an undo); ChangesReading::read()
// does the long work on a worker and touches neither the source nor the store.

#include "platform/file_system.h"
#include "run/run_types.h"
#include "run/undo_store.h"
#include "text/shown_lines.h"

#include <atomic>
#include <string>

namespace orvane {

// What one file's reading came to.
struct FileChanges
{
    bool found = false; // Just Find's lines, else a writing run's hunks
    HunkLines hunks;
    FoundLines lines;
};

// One file's changes to read, taken from a ChangesSource. Move-only: it may hold a
// descriptor of the content from before, closed with it.
class ChangesReading
{
public:
    // Just Find's lines rather than a writing run's hunks.
    bool found() const { return m_found; }
    // False with `error` set when the file, or its content from before, cannot be read; false
    // with no error when `keepGoing` turned false first (the result is not wanted).
    bool read(FileChanges &changes, platform::FsError &error,
              const std::atomic<bool> &keepGoing) const;

private:
    friend class ChangesSource;
    bool m_found = false;
    std::string m_folder; // as listed
    std::string m_name;
    UndoStore::HeldContent m_held; // a writing run's
    std::string m_find; // Just Find's
    Encoding m_encoding = Encoding::Utf8;
    bool m_anyBreak = false;
};

class ChangesSource
{
public:
    explicit ChangesSource(const UndoStore &undo)
        : m_undo(undo)
    {
    }

    // The rows listed from now on come from a run with `settings`.
    void runBegins(const RunSettings &settings);
    // ... from an undo: files given back their content, with no run's changes to show.
    void undoBegins();

    enum class Prepared {
        Reading, // `reading` is ready to be read
        NothingToShow, // the row has no run's changes (restored by an undo, or none listed)
        Failed, // `error` says why
    };
    Prepared prepare(const ResultRow &row, ChangesReading &reading, platform::FsError &error) const;

private:
    enum class Listed { Nothing, Found, Written, Restored };
    const UndoStore &m_undo;
    Listed m_listed = Listed::Nothing;
    std::string m_find; // of a Just Find run
    bool m_anyBreak = false; // its line breaks matched each file's
};

} // namespace orvane
