#pragma once

// The command line's sink: records to standard output through one large buffer (a run may
// list thousands of files), failures to standard error at once, and the closing summary
// from the run's last summary event. Standard output holds nothing but records when they
// are meant for a program (--paths, -0, --json, --diff); the summary then goes to standard
// error.

#include "cli/cli_options.h"
#include "run/batch_run.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace orvane::cli {

class CliSink final : public RunSink
{
public:
    CliSink(const CliSettings &settings, int outFd, std::FILE *errors);
    ~CliSink() override;

    void clearRows() override { }
    void fileVisited(const std::string &, std::int64_t) override { }
    void fileListed(const ResultRow &row, std::int64_t matches) override;
    void summary(ActionKind action, std::int64_t changed, std::int64_t scanned,
                 bool stopped) override;
    void failure(const RunFailure &failure) override;
    void skipped(const std::string &path, SkipCause cause) override;
    void fileChanges(const std::string &relativePath, std::string_view hunks) override;
    bool takesChangesInParts() const override { return true; }
    void fileChangesPart(const std::string &relativePath, std::string_view part,
                         bool first) override;
    bool wantsRowDetails() const override;
    bool wantsMatchCounts() const override;
    bool wantsBytesTold() const override;

    // Writes the closing summary, marked as stopped when the run was (or a stop signal came),
    // and flushes everything.
    void finish(bool stopped);
    std::int64_t failureCount() const { return m_failures; }
    std::int64_t changedCount() const { return m_changed; }

private:
    void endRecord();
    void appendName(std::string_view name);
    void writeOut(std::string_view bytes);
    void flush();

    const CliSettings &m_settings;
    int m_outFd;
    std::FILE *m_errors;
    bool m_outTerminal = false; // names are quoted for a terminal (terminal_text.h)
    bool m_errorsTerminal = false;
    bool m_outBroken = false; // a closed pipe: stop writing, let the run finish its files
    std::string m_out;
    std::int64_t m_failures = 0;
    SkipCounts m_skips;
    // The last summary the run reported.
    ActionKind m_action = ActionKind::ReplaceWith;
    std::int64_t m_changed = 0;
    std::int64_t m_scanned = 0;
    bool m_stopped = false;
};

} // namespace orvane::cli
