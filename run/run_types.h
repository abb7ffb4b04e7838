#pragma once

// What a run is told and what it tells: its settings and state, the rows and failures it
// reports, and why it left something alone. Shared by the engine and every front end;
// nothing here walks or knows Qt.

#include "text/text_rewrite.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvane {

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

    // What the front end shows, so the walk does only the work that shows.
    // False when only names and folders are shown: SizeText, TypeText and DateText stay
    // empty and are never looked up.
    bool RowDetails = true;
    // Just Find counts the occurrences in each listed file (searching every matched file to
    // its end instead of stopping at the first); else it reports 0.
    bool MatchCounts = false;
    // A listed file read as bytes (not valid UTF-8, no legacy encoding chosen) is told from
    // a UTF-8 one (ResultRow::TextEncoding Bytes rather than Utf8): every listed file's bytes
    // are checked.
    bool BytesTold = false;
    // A preview's hunks go to RunSink::fileChangesPart as they are made, so that those of a
    // large file are never held whole; else they are gathered for RunSink::fileChanges.
    bool ChangesInParts = false;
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
    std::int64_t total() const
    {
        std::int64_t sum = 0;
        for (std::int64_t count : byCause)
            sum += count;
        return sum;
    }
    std::int64_t of(SkipCause cause) const { return byCause[std::size_t(cause)]; }
};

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

// A row's size text: "1KB" for an empty file, whole thousands plus one, with the separator.
std::string FormatSizeKB(std::int64_t lengthInBytes, std::string_view thousandsSeparator);

struct RunFailure
{
    std::string path; // the file or folder concerned
    std::string reason; // why, in words (strerror text or our own)
};

// The counts of a run so far, or of an undo of the last run.
struct RunSummary
{
    enum class Of : std::uint8_t {
        Run, // `changed` files listed of the `scanned` visited
        Undo, // `changed` files given their content from before back, of the `scanned` held
    };
    ActionKind action = ActionKind::ReplaceWith; // the run's; an undo's has none
    std::int64_t changed = 0;
    std::int64_t scanned = 0;
    // The last words of a run or undo ended by Stop (folders or files left unfinished).
    bool stopped = false;
    Of of = Of::Run;

    static RunSummary ofUndo(std::int64_t restored, std::int64_t held, bool stopped)
    {
        return { .changed = restored, .scanned = held, .stopped = stopped, .of = Of::Undo };
    }
};

} // namespace orvane
