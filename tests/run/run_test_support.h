#pragma once

// Shared by the run and command-line tests: a sink that records every call in order, and
// file facts whose values the tests can predict. The temporary tree is every test's own.

#include "platform/file_facts.h"
#include "run/batch_run.h"
#include "tests/support/temp_tree.h"

#include <functional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace orvane::test {

// Records the events as the window's status texts would show them, one entry per text set,
// in order: "clear" (clear(), the front end's Clear), "row <folder>|<name>|<size>|<type>|<date>",
// "p1 <text>", "p2 <text>", "fail <path>|<reason>". A file visited sets p1 to its path and p2 to
// the count so far; a summary sets p1 to the summary text and p2 to the count; a stopped summary
// shows nothing (the window keeps the last file visited) and is kept in stoppedSummaries.
class RecordingSink : public RunSink
{
public:
    void fileVisited(const std::string &path, std::int64_t changedSoFar) override;
    void fileListed(const ResultRow &row, std::int64_t matches) override;
    void summary(const RunSummary &summary) override;
    void failure(const RunFailure &failure) override;
    void skipped(const std::string &path, SkipCause cause) override
    {
        skips.emplace_back(path, cause);
    }
    void fileChanges(const std::string &relativePath, std::string_view hunks) override
    {
        changes.emplace_back(relativePath, hunks);
    }
    // As the window's Clear: the rows and both status texts go.
    void clear();
    // Stops the run this sink is attached to, as a front end whose reader went away would.
    bool stopAttachedRun() { return stopRun(); }

    std::vector<std::string> events;
    std::vector<ResultRow> rows;
    std::vector<std::int64_t> matches; // per row
    std::vector<RunFailure> failures;
    std::vector<std::pair<std::string, SkipCause>> skips; // in walk order
    std::vector<std::string> stoppedSummaries;
    std::vector<std::pair<std::string, std::string>> changes; // path, hunks
    std::string panel1;
    std::string panel2;
    // Called after each panel-2 update with the number of updates so far, e.g. to press
    // Stop or Clear from inside the run, as a window's event loop would.
    std::function<void(int)> afterPanel2;
    int panel2Updates = 0;
    bool lastWasVisit = false; // the last panel update was for a file visited

    // The files visited, in order, and the summaries shown.
    std::vector<std::string> visitedPaths() const { return m_visited; }
    std::vector<std::string> summaries() const { return m_summaries; }

private:
    void setPanels(const std::string &text, std::int64_t changed);
    std::vector<std::string> m_visited;
    std::vector<std::string> m_summaries;
};

// "type of <name>", the mtime in decimal, and "'" as thousands separator, so tests can
// tell every value in a row apart and check it against the file.
class FakeFacts : public platform::FileFacts
{
public:
    std::string typeDescription(const std::string &path) const override;
    std::string shortDate(std::int64_t secondsSinceEpoch) const override;
    std::string thousandsSeparator() const override { return "'"; }
};

RunSettings settingsFor(const std::string &root, ActionKind action, std::string find,
                        std::string insert = {}, std::string end = {});

} // namespace orvane::test
