#!/usr/bin/env bash
# Builds every test with AddressSanitizer and UBSan into build-sanitize/ (or
# $ORVANE_SANITIZE_BUILD_DIR) and runs them: any report fails its test. Benchmarks are left
# out. Tests that cannot run under a sanitizer (address-space limits) skip with a note.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
export ORVANE_BUILD_DIR=${ORVANE_SANITIZE_BUILD_DIR:-$top/build-sanitize}
# UBSan only prints by default; a finding must fail the test that made it.
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_stack_use_after_return=1:strict_string_checks=1}
"$top/scripts/test.sh" -DORVANE_SANITIZE=ON -DORVANE_BUILD_BENCH=OFF
