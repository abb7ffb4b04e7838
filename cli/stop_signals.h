#pragma once

// The signals that end a command-line run: each asks the run to stop after the file under
// way, so no rewrite is cut short, no temporary file is left behind and the summary prints.

#include "run/batch_run.h"

#include <csignal>

namespace orvane::cli {

// Ctrl+C, kill, and a closed terminal.
inline constexpr int kStopSignals[] = { SIGINT, SIGTERM, SIGHUP };

// Points every stop signal at `state` and ignores SIGPIPE (a write to a closed pipe then fails
// with EPIPE, and the sink stops the run). The handlers stay installed: a
// second signal asks again rather than killing the program in the middle of a rewrite.
void installStopSignals(RunState &state);

// Signals that come after the run has ended do nothing.
void releaseStopSignals();

// The first stop signal that came while the run was on, or 0. A stopped run exits with
// 128 + this number, as shells expect (130 for Ctrl+C).
int stopSignal();

} // namespace orvane::cli
