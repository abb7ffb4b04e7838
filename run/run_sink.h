#pragma once

// Where a run reports what happens; each front end decides how it looks. The sink is told
// meanings only (a file visited, a file listed, a skip, a failure, the counts, a preview's
// hunks); what the front end wants done is in RunSettings. A sink may ask the run it reports
// on to stop, e.g. when nobody reads what it prints any more.

#include "run/run_types.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace orvane {

// Called on the thread that runs the walk (or the undo).
class RunSink
{
public:
    virtual ~RunSink() = default;

    // The walk has reached a file (also one whose name fails the mask); `changedSoFar` counts
    // the files listed until now.
    virtual void fileVisited(const std::string &path, std::int64_t changedSoFar) = 0;
    // A file the action matched, after its rewrite. `matches`: the occurrences the action
    // handled in it; for Just Find only with RunSettings::MatchCounts, else 0.
    virtual void fileListed(const ResultRow &row, std::int64_t matches) = 0;
    // The counts so far: at the end of every folder walked, at the end of a run that could
    // not start, and once more, stopped, as the last words of a run ended by Stop (whose walk
    // left folders unfinished). An undo of the last run tells its counts once, at its end.
    virtual void summary(const RunSummary &summary) = 0;
    virtual void failure(const RunFailure &failure) = 0;
    // The walk left `path` alone for `cause`, in walk order (a skipped folder once, not its
    // files).
    virtual void skipped(const std::string &path, SkipCause cause)
    {
        (void)path;
        (void)cause;
    }
    // For a preview run with hunks (RunSettings::Preview == Diff), before fileListed: the
    // file whose bytes would change, relative to the search path, and its unified-diff hunks;
    // whole, or with RunSettings::ChangesInParts in parts (the first with `first`).
    virtual void fileChanges(const std::string &relativePath, std::string_view hunks)
    {
        (void)relativePath;
        (void)hunks;
    }
    virtual void fileChangesPart(const std::string &relativePath, std::string_view part, bool first)
    {
        (void)relativePath;
        (void)part;
        (void)first;
    }

    // Ties a sink to the run it reports on while this lives, so that the sink can stop it.
    // The run's entry points (WalkRun, UndoStore::undo) hold one for their length.
    class Attachment
    {
    public:
        Attachment(RunSink &sink, RunState &state)
            : m_sink(sink)
            , m_before(sink.m_run)
        {
            sink.m_run = &state;
        }
        ~Attachment() { m_sink.m_run = m_before; }
        Attachment(const Attachment &) = delete;
        Attachment &operator=(const Attachment &) = delete;

    private:
        RunSink &m_sink;
        RunState *m_before;
    };

protected:
    // Stops the run this sink reports on, as Stop does (StopRun): the file under way is
    // finished or left untouched, nothing further is read or written, and the run ends with
    // a stopped summary. Returns false when no run is attached (it had already returned).
    bool stopRun()
    {
        if (m_run == nullptr)
            return false;
        m_run->Running.store(false);
        return true;
    }

private:
    RunState *m_run = nullptr;
};

} // namespace orvane
