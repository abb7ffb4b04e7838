#!/usr/bin/env bash
# Builds the Debian package in build/ (or $ORVANE_BUILD_DIR) with CPack and prints its path.
# Install it with: sudo apt install ./build/orvane-replace_*.deb
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${ORVANE_BUILD_DIR:-$top/build}
# Progress goes to standard error: standard output is the .deb's path alone.
"$top/scripts/install-deps.sh" >&2
"$top/scripts/build.sh" >&2
# CPack names the file after the package, version and architecture (DEB-DEFAULT).
cd "$build"
rm -f orvane-replace_*.deb
cpack -G DEB >cpack.log 2>&1 || { cat cpack.log >&2; exit 1; }
debs=("$build"/orvane-replace_*.deb)
[[ -f ${debs[0]} ]] || { cat cpack.log >&2; echo "cpack made no .deb" >&2; exit 1; }
echo "${debs[0]}"
