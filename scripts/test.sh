#!/usr/bin/env bash
# One command for a fresh Debian 12 machine: install what is missing, build, run every test.
# Arguments go to cmake's configure step (e.g. -DORVANE_SANITIZE=ON with ORVANE_BUILD_DIR set
# to a build folder of its own).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${ORVANE_BUILD_DIR:-$top/build}
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh" "$@"
cd "$build"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$(nproc)"
