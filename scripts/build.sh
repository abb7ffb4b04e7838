#!/usr/bin/env bash
# Configures and builds the project into build/ (or $ORVANE_BUILD_DIR). Arguments go to cmake's
# configure step; ORVANE_WERROR=ON (as CI sets it) makes every compiler warning an error.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${ORVANE_BUILD_DIR:-$top/build}
options=()
[[ -z ${ORVANE_WERROR:-} ]] || options+=("-DORVANE_WERROR=$ORVANE_WERROR")
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE:-RelWithDebInfo} "${options[@]}" "$@" >/dev/null
cmake --build "$build" -j"$(nproc)"
