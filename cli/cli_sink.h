#pragma once

// The command line's sink: records to standard output through one large buffer (a run may
// list thousands of files), failures to standard error at once, and the closing summary
// from the run's last summary event. Standard output holds nothing but records when they
// are meant for a program (--paths, -0, --json, --diff); the summary then goes to standard
// error. When nobody reads standard output any more (a closed pipe, as "| head" leaves), the
// sink stops the run as Stop does and writes nothing further there.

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

    void fileVisited(const std::string &, std::int64_t) override { }
    void fileListed(const ResultRow &row, std::int64_t matches) override;
    void summary(const RunSummary &summary) override;
    void failure(const RunFailure &failure) override;
    void skipped(const std::string &path, SkipCause cause) override;
    void fileChanges(const std::string &relativePath, std::string_view hunks) override;
    void fileChangesPart(const std::string &relativePath, std::string_view part,
                         bool first) override;

    // Writes the closing summary, marked as stopped when the run was (or a stop signal came),
    // and flushes everything. With standard output gone the summary goes to standard error.
    void finish(bool stopped);
    // Standard output was found closed while the run went on, and the run was stopped for it:
    // the program exits as one killed by SIGPIPE would (128 + SIGPIPE).
    bool stoppedByClosedOutput() const { return m_stoppedByClosedOutput; }
    // Standard output failed other than by its reader going away (a full disk, an I/O
    // error): told on standard error by finish(), and the run stopped if it was going on.
    int outputError() const { return m_outputError; }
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
    bool m_outBroken = false; // standard output failed: nothing more is written there
    bool m_stoppedByClosedOutput = false;
    int m_outputError = 0; // errno of a failed write to standard output, but EPIPE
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
