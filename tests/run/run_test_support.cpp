/*
 * Implements the recording sink and predictable file facts used by the run tests. Each sink
 * callback appends a readable event string and keeps the typed value in a vector; a visited file
 * and a summary that did not stop both go through setPanels, which sets both status texts and then
 * calls the optional afterPanel2 hook. settingsFor gives a run over subfolders with a text-file
 * mask.
 */
#include "tests/run/run_test_support.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace orvane::test {

void RecordingSink::fileListed(const ResultRow &row, std::int64_t count)
{
    events.push_back("row " + row.FolderPath + "|" + row.FileName + "|" + row.SizeText + "|"
                     + row.TypeText + "|" + row.DateText);
    rows.push_back(row);
    // Pushed alongside the row, so matches[i] always belongs to rows[i].
    matches.push_back(count);
}

void RecordingSink::fileVisited(const std::string &path, std::int64_t changedSoFar)
{
    m_visited.push_back(path);
    lastWasVisit = true;
    setPanels(path, changedSoFar);
}

void RecordingSink::summary(const RunSummary &summary)
{
    const std::string text = SummaryText(summary);
    if (summary.stopped) {
        stoppedSummaries.push_back(text);
        // Returning before setPanels leaves the panels and lastWasVisit showing the last file
        // visited.
        return;
    }
    m_summaries.push_back(text);
    lastWasVisit = false;
    setPanels(text, summary.changed);
}

void RecordingSink::clear()
{
    events.emplace_back("clear");
    rows.clear();
    // Logged as empty texts so event order mirrors both panels going blank.
    events.emplace_back("p1 ");
    events.emplace_back("p2 ");
    panel1.clear();
    panel2.clear();
}

void RecordingSink::setPanels(const std::string &text, std::int64_t changed)
{
    events.push_back("p1 " + text);
    panel1 = text;
    panel2 = std::to_string(changed);
    events.push_back("p2 " + panel2);
    ++panel2Updates;
    // Called after both panels are set, so a hook that stops or clears sees the new values; the
    // first update passes 1.
    if (afterPanel2)
        afterPanel2(panel2Updates);
}

void RecordingSink::failure(const RunFailure &failure)
{
    events.push_back("fail " + failure.path + "|" + failure.reason);
    failures.push_back(failure);
}

std::string FakeFacts::typeDescription(const std::string &path) const
{
    return "type of " + fs::path(path).filename().string();
}

std::string FakeFacts::shortDate(std::int64_t secondsSinceEpoch) const
{
    return std::to_string(secondsSinceEpoch);
}

RunSettings settingsFor(const std::string &root, ActionKind action, std::string find,
                        std::string insert, std::string end)
{
    RunSettings settings;
    // Tests that need every file replace this mask with "*.*".
    settings.Mask = "*.txt,*.htm";
    settings.SearchPath = root;
    settings.IncludeSubfolders = true;
    settings.Action = action;
    settings.FindText = std::move(find);
    settings.InsertText = std::move(insert);
    settings.EndText = std::move(end);
    return settings;
}

} // namespace orvane::test
