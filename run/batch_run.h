#pragma once

// The batch run: settings, state, the folder walk and the Execute / Stop / Clear logic.
// Front ends (window, command line, tests) drive it through RunSink; nothing here knows Qt.

#include "text/text_rewrite.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvane {

namespace platform {
class FileFacts;
}
class UndoStore;

// A run that writes, or one that only shows what it would write: the same walk, mask,
// matching and once-per-file rule, with nothing opened for writing.
enum class RunPreview { None, List, Diff };

// A file with several names (hard links) that a writing run edits.
enum class HardLinkMode : std::uint8_t {
    Copy, // the name in the tree gets a new file of its own; the other names keep the old text
    Through, // edited in place, so every name of it, wherever it lies, shows the change
};

struct RunSettings
{
    std::string Mask;
    std::string SearchPath;
    bool IncludeSubfolders = true;
    ActionKind Action = ActionKind::ReplaceWith;
    std::string FindText;
    std::string InsertText; // empty for Delete and JustFind
    std::string EndText; // empty for every action but InsertBetween
    RunPreview Preview = RunPreview::None; // the window always writes
    // What the run leaves alone unless told otherwise; see SkipCause.
    bool IncludeBinary = false;
    bool IncludeIgnored = false; // enters version-control folders, honours no ignore file
    HardLinkMode HardLinks = HardLinkMode::Copy;
    // The encoding of files without a byte-order mark that are not valid UTF-8 (Bytes: as
    // they are); a line break in the texts matching each file's own.
    Encoding LegacyEncoding = Encoding::Bytes;
    bool AnyLineBreak = false;
};

// Why the walk left something alone without searching it. Each skip is told (RunSink::
// skipped), so a user can see what a run did not look at.
enum class SkipCause : std::uint8_t {
    Binary, // a file the action matched whose first bytes say it is not text
    IgnoredFile, // a file, passing the mask, that an ignore file excludes
    IgnoredFolder, // a folder an ignore file excludes
    VersionControl, // .git, .hg, .svn, .bzr, _darcs, CVS
    OutsideLink, // a symbolic link leading out of the search folder
};
inline constexpr std::size_t kSkipCauses = 5;

// Skips counted by cause, for a front end's summary of them.
struct SkipCounts
{
    std::int64_t byCause[kSkipCauses] = {};
    void add(SkipCause cause) { ++byCause[std::size_t(cause)]; }
    std::int64_t total() const;
    std::int64_t of(SkipCause cause) const { return byCause[std::size_t(cause)]; }
};
// How a front end names the settings that take in what was skipped, such as " (--binary)".
struct SkipHints
{
    std::string_view binary; // after binary files
    std::string_view ignored; // after ignored files and folders and version-control folders
};
// "12 binary files (--binary), 3 ignored folders (--no-ignore), 1 link leading outside the
// search folder": each cause with a count, in SkipCause order, with its hint. Empty when
// nothing was skipped.
std::string SkippedText(const SkipCounts &counts, const SkipHints &hints = {});
// The machine name of a cause ("binary", "ignored", "ignored-folder", "version-control",
// "outside-link").
std::string_view SkipCauseName(SkipCause cause);

struct RunState
{
    std::atomic<bool> Running { false };
    std::atomic<std::int64_t> ChangedCount { 0 };
    std::atomic<std::int64_t> ScannedCount { 0 };
};

struct ResultRow
{
    std::string FileName;
    std::string FolderPath;
    std::string SizeText;
    std::string TypeText;
    std::string DateText;
    // The same facts as numbers, for front ends that print them their own way.
    std::int64_t SizeBytes = 0;
    std::int64_t ModifiedSec = 0; // seconds since the epoch
    Encoding TextEncoding = Encoding::Utf8; // what the file was read in
};

struct RunFailure
{
    std::string path; // the file or folder concerned
    std::string reason; // why, in words (strerror text or our own)
};

// Where a run reports what happens; each front end decides how it looks. Called on the thread
// that runs the walk (clearRows also from BeginRun's).
class RunSink
{
public:
    virtual ~RunSink() = default;
    // A run begins: the rows of the last one go.
    virtual void clearRows() = 0;
    // The walk has reached a file (also one whose name fails the mask); `changedSoFar` counts
    // the files listed until now.
    virtual void fileVisited(const std::string &path, std::int64_t changedSoFar) = 0;
    // A file the action matched, after its rewrite. `matches`: the occurrences the action
    // handled in it; for Just Find only when wantsMatchCounts(), else 0.
    virtual void fileListed(const ResultRow &row, std::int64_t matches) = 0;
    // The counts so far: at the end of every folder walked, at the end of a run that could
    // not start, and once more, with `stopped`, as the last words of a run ended by Stop
    // (whose walk left folders unfinished).
    virtual void summary(ActionKind action, std::int64_t changed, std::int64_t scanned,
                         bool stopped)
        = 0;
    virtual void failure(const RunFailure &failure) = 0;
    // The walk left `path` alone for `cause`, in walk order (a skipped folder once, not its
    // files).
    virtual void skipped(const std::string &path, SkipCause cause)
    {
        (void)path;
        (void)cause;
    }
    // Clear was pressed: a front end with status texts empties them.
    virtual void clearStatus() { }
    // The last words of an undo of the last run (UndoStore::undo): `restored` of the
    // `handled` files it held got their content from before back.
    virtual void restoredSummary(std::int64_t restored, std::int64_t handled, bool stopped)
    {
        (void)restored;
        (void)handled;
        (void)stopped;
    }
    // For a preview run with hunks (RunSettings::Preview == Diff), before fileListed: the
    // file whose bytes would change, relative to the search path, and its unified-diff hunks.
    virtual void fileChanges(const std::string &relativePath, std::string_view hunks)
    {
        (void)relativePath;
        (void)hunks;
    }
    // True when the sink takes the hunks of a large file in parts, through fileChangesPart()
    // (the first with `first`), so that they are never held whole; else the walk gathers them
    // for fileChanges().
    virtual bool takesChangesInParts() const { return false; }
    virtual void fileChangesPart(const std::string &relativePath, std::string_view part, bool first)
    {
        (void)relativePath;
        (void)part;
        (void)first;
    }
    // False when the sink shows only names and folders: the walk then leaves SizeText,
    // TypeText and DateText empty and saves looking them up for every listed file.
    virtual bool wantsRowDetails() const { return true; }
    // True when Just Find is to count the occurrences in each listed file, which means
    // searching every matched file to its end instead of stopping at the first.
    virtual bool wantsMatchCounts() const { return false; }
    // True when the sink tells a listed file read as bytes (not valid UTF-8, no legacy
    // encoding chosen) from a UTF-8 one (ResultRow::TextEncoding Bytes rather than Utf8),
    // which means checking every listed file's bytes.
    virtual bool wantsBytesTold() const { return false; }
};

enum class Validation { Ok, NoMask, NoPath };

// Checks the mask first, then the path; only an empty text fails (blanks pass).
Validation ValidateRun(std::string_view mask, std::string_view searchPath);
// "Please specify any mask!" / "Please specify any path!"; empty for Ok.
std::string_view ValidationMessage(Validation validation);
inline constexpr std::string_view kValidationTitle = "Message!";

// Resets the counters, removes all rows and sets Running. A front end that walks on another
// thread calls it on its own thread before starting that one, so a StopRun made at any time
// after it is never undone.
void BeginRun(RunState &state, RunSink &sink);
// Walks SearchPath for a run begun with BeginRun; Running is left as it is, so a Stop that
// came before finds no file read or written. Returns when the walk has returned (ended by
// itself or by StopRun). Call it on one thread at a time; the sink is called only from that
// thread. StopRun may come from any thread. A file or folder that cannot be handled goes to
// sink.failure() and the walk goes on.
// With `undo`, a run that writes first releases what the store held and then keeps in it
// what is needed to take the run back (UndoStore); a run that writes nothing leaves it alone.
void WalkRun(const RunSettings &settings, RunState &state, RunSink &sink,
             const platform::FileFacts &facts, UndoStore *undo = nullptr);
// BeginRun then WalkRun, on the calling thread.
void ExecuteRun(const RunSettings &settings, RunState &state, RunSink &sink,
                const platform::FileFacts &facts);
// Safe from any thread and from a signal handler (one atomic store).
void StopRun(RunState &state);
// Removes all rows and empties the status texts.
void ClearResults(RunSink &sink);

// "Replaced ", "Inserted " (also Delete and Between) or "Found ".
std::string_view SummaryWord(ActionKind action);
std::string SummaryText(ActionKind action, std::int64_t changedCount, std::int64_t scannedCount);
// "Restored 3 files in 4 files": the files an undo gave back their content, of those it held.
std::string RestoredText(std::int64_t restoredCount, std::int64_t heldCount);
std::string FormatSizeKB(std::int64_t lengthInBytes, std::string_view thousandsSeparator);

} // namespace orvane
