#pragma once

// The batch run's entry points: checking, beginning, walking and stopping a run, and the
// texts every front end shows of it. Front ends (window, command line, tests) drive it
// through RunSink; nothing here knows Qt.

#include "run/run_sink.h"
#include "run/run_types.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace orvane {

namespace platform {
class FileFacts;
}
class UndoStore;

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

enum class Validation { Ok, NoMask, NoPath };

// Checks the mask first, then the path; only an empty text fails (blanks pass).
Validation ValidateRun(std::string_view mask, std::string_view searchPath);
// "Please specify any mask!" / "Please specify any path!"; empty for Ok.
std::string_view ValidationMessage(Validation validation);
inline constexpr std::string_view kValidationTitle = "Message!";

// Resets the counters and sets Running; a front end empties its own list and texts. A front
// end that walks on another thread calls it on its own thread before starting that one, so a
// StopRun made at any time after it is never undone.
void BeginRun(RunState &state);
// Walks SearchPath for a run begun with BeginRun; Running is left as it is, so a Stop that
// came before finds no file read or written. Returns when the walk has returned (ended by
// itself, by StopRun, or by the sink stopping it). Call it on one thread at a time; the sink
// is called only from that thread and is attached to `state` until it returns. StopRun may
// come from any thread. A file or folder that cannot be handled goes to sink.failure() and
// the walk goes on.
// With `undo`, a run that writes first releases what the store held and then keeps in it
// what is needed to take the run back (UndoStore); a run that writes nothing leaves it alone.
void WalkRun(const RunSettings &settings, RunState &state, RunSink &sink,
             const platform::FileFacts &facts, UndoStore *undo = nullptr);
// BeginRun then WalkRun, on the calling thread.
void ExecuteRun(const RunSettings &settings, RunState &state, RunSink &sink,
                const platform::FileFacts &facts);
// Safe from any thread and from a signal handler (one atomic store).
void StopRun(RunState &state);

// "Replaced ", "Inserted " (also Delete and Between) or "Found ".
std::string_view SummaryWord(ActionKind action);
std::string SummaryText(ActionKind action, std::int64_t changedCount, std::int64_t scannedCount);
// "Restored 3 files in 4 files": the files an undo gave back their content, of those it held.
std::string RestoredText(std::int64_t restoredCount, std::int64_t heldCount);
// The summary's text: SummaryText for a run, RestoredText for an undo.
std::string SummaryText(const RunSummary &summary);

} // namespace orvane
