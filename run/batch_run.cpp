#include "run/batch_run.h"

#include "run/folder_walk.h"

#include <new>

namespace orvane {

Validation ValidateRun(std::string_view mask, std::string_view searchPath)
{
    // Only a truly empty text fails; a mask or path of blanks is the user's choice.
    if (mask.empty())
        return Validation::NoMask;
    if (searchPath.empty())
        return Validation::NoPath;
    return Validation::Ok;
}

std::string_view ValidationMessage(Validation validation)
{
    switch (validation) {
    case Validation::NoMask:
        return "Please specify any mask!";
    case Validation::NoPath:
        return "Please specify any path!";
    case Validation::Ok:
        break;
    }
    return {};
}

std::string_view SummaryWord(ActionKind action)
{
    switch (action) {
    case ActionKind::ReplaceWith:
        return "Replaced ";
    case ActionKind::JustFind:
        return "Found ";
    case ActionKind::InsertBefore:
    case ActionKind::InsertAfter:
    case ActionKind::InsertBetween:
    case ActionKind::Delete:
        break;
    }
    // Delete and Between have no word of their own and report as insertions.
    return "Inserted ";
}

std::string SummaryText(ActionKind action, std::int64_t changedCount, std::int64_t scannedCount)
{
    std::string text(SummaryWord(action));
    text += std::to_string(changedCount);
    text += " files in ";
    text += std::to_string(scannedCount);
    text += " files";
    return text;
}

std::string_view SkipCauseName(SkipCause cause)
{
    switch (cause) {
    case SkipCause::Binary:
        return "binary";
    case SkipCause::IgnoredFile:
        return "ignored";
    case SkipCause::IgnoredFolder:
        return "ignored-folder";
    case SkipCause::VersionControl:
        return "version-control";
    case SkipCause::OutsideLink:
        return "outside-link";
    }
    return {};
}

std::string SkippedText(const SkipCounts &counts, const SkipHints &hints)
{
    // Singular and plural of what each cause counts.
    static constexpr std::string_view kWords[kSkipCauses][2] = {
        { "binary file", "binary files" },
        { "ignored file", "ignored files" },
        { "ignored folder", "ignored folders" },
        { "version-control folder", "version-control folders" },
        { "link leading outside the search folder", "links leading outside the search folder" },
    };
    std::string text;
    for (std::size_t i = 0; i < kSkipCauses; ++i) {
        const std::int64_t count = counts.byCause[i];
        if (count == 0)
            continue;
        if (!text.empty())
            text += ", ";
        text += std::to_string(count);
        text += ' ';
        text += kWords[i][count == 1 ? 0 : 1];
        switch (SkipCause(i)) {
        case SkipCause::Binary:
            text += hints.binary;
            break;
        case SkipCause::IgnoredFile:
        case SkipCause::IgnoredFolder:
        case SkipCause::VersionControl:
            text += hints.ignored;
            break;
        case SkipCause::OutsideLink:
            break; // nothing takes them in: the user names the other folder
        }
    }
    return text;
}

std::string RestoredText(std::int64_t restoredCount, std::int64_t heldCount)
{
    return "Restored " + std::to_string(restoredCount) + " files in " + std::to_string(heldCount)
        + " files";
}

std::string SummaryText(const RunSummary &summary)
{
    return summary.of == RunSummary::Of::Undo
        ? RestoredText(summary.changed, summary.scanned)
        : SummaryText(summary.action, summary.changed, summary.scanned);
}

void BeginRun(RunState &state)
{
    state.ScannedCount = 0;
    state.ChangedCount = 0;
    state.Running = true;
}

void WalkRun(const RunSettings &settings, RunState &state, RunSink &sink,
             const platform::FileFacts &facts, UndoStore *undo)
{
    const RunSink::Attachment attached(sink, state);
    // A run that cannot get the memory it needs ends with that failure told, never with an
    // abort: what was installed stays, what was only prepared is dropped on the way out.
    try {
        FolderWalk walk(settings, state, sink, facts, undo);
        walk.run();
    } catch (const std::exception &problem) {
        try {
            const bool memory = dynamic_cast<const std::bad_alloc *>(&problem) != nullptr;
            sink.failure(RunFailure { settings.SearchPath,
                                      std::string("the run stopped here: ")
                                          + (memory ? "out of memory" : problem.what()) });
        } catch (const std::exception &) {
            // Not even that could be told; the front end still sees the run end.
        }
    }
}

void ExecuteRun(const RunSettings &settings, RunState &state, RunSink &sink,
                const platform::FileFacts &facts)
{
    BeginRun(state);
    WalkRun(settings, state, sink, facts);
}

void StopRun(RunState &state)
{
    state.Running = false;
}

} // namespace orvane
