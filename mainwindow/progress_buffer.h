#pragma once

// Hands a run's progress from the walk's thread to the window. The walk writes here as it
// goes; the window takes everything that piled up a few times a second, so a walk that visits
// thousands of files a second costs the window a few list insertions and label updates.

#include "run/batch_run.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orvane {

class ProgressBuffer final : public RunSink
{
public:
    // wake is called on the reporting thread (the walk's) when something new waits and the
    // window has not yet been told since it last took; it must only post, never touch the
    // window.
    explicit ProgressBuffer(std::function<void()> wake);

    struct Batch
    {
        std::vector<ResultRow> rows;
        std::optional<std::string> panel1;
        std::optional<std::string> panel2;
        std::optional<SkipCounts> skips; // the run's skips so far, when they changed
    };

    // Walk side: the events become the window's texts. Panel 1 shows the file visited or
    // the summary, panel 2 the files changed so far; a run ended by Stop leaves the last
    // file visited shown, so its stopped summary changes nothing.
    void fileVisited(const std::string &path, std::int64_t changedSoFar) override;
    void fileListed(const ResultRow &row, std::int64_t matches) override;
    void summary(const RunSummary &summary) override;
    void failure(const RunFailure &failure) override;
    void skipped(const std::string &path, SkipCause cause) override;

    // Window side.
    Batch take();
    // The user cleared the list: what the walk reported until now is no longer wanted.
    void discardPending();
    std::vector<RunFailure> takeFailures();

private:
    void notify(std::unique_lock<std::mutex> &lock);
    void setPanels(std::string panel1, std::int64_t changed);

    std::function<void()> m_wake;
    std::mutex m_mutex;
    Batch m_pending;
    std::vector<RunFailure> m_failures;
    SkipCounts m_skips;
    bool m_wakePending = false;
};

} // namespace orvane
