#!/usr/bin/env bash
# Builds every test with AddressSanitizer and UBSan into build-sanitize/ (or
# $ORVANE_SANITIZE_BUILD_DIR) and runs them: any report fails its test. Benchmarks are left
# out. Tests that cannot run under a sanitizer (address-space limits) skip with a note.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
export ORVANE_BUILD_DIR=${ORVANE_SANITIZE_BUILD_DIR:-$top/build-sanitize}
# Findings stop the program (the build gives -fno-sanitize-recover); stacks make them useful.
# ASan's defaults stand: its strict_string_checks reports libxkbcommon's strndup of an
# unterminated X reply.
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$top/tests/lsan.supp:print_suppressions=0}
"$top/scripts/test.sh" -DORVANE_SANITIZE=ON -DORVANE_BUILD_BENCH=OFF
