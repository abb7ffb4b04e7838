#!/usr/bin/env bash
# Installs the built program into a temporary prefix and checks what a desktop needs of it:
# the desktop entry, the AppStream metainfo, man pages, icons, completions, the links in bin/
# and help.chm beside the programs; then builds the Debian package and runs lintian on it
# (errors fail). Run after scripts/build.sh; CI runs it after the tests.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${ORVANE_BUILD_DIR:-$top/build}
id=example.orvane.Replace
version=$(sed -nE 's/^project\(OrvaneReplace VERSION ([0-9.]+).*/\1/p' "$top/CMakeLists.txt")
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

fail() {
    echo "check-install: $*" >&2
    exit 1
}

cmake --install "$build" --prefix "$prefix" >/dev/null
echo "installed into $prefix"

# Programs in lib/orvane-replace/ beside help.chm; relative links to them in bin/.
for program in orvane-replace orvane-replace-cli; do
    link=$prefix/bin/$program
    [[ -L $link ]] || fail "bin/$program is not a link"
    [[ $(readlink "$link") != /* ]] || fail "bin/$program links to an absolute path"
    target=$(readlink -f "$link")
    [[ $target == "$prefix/lib/orvane-replace/$program" && -x $target ]] ||
        fail "bin/$program leads to $target"
    [[ -f $(dirname "$target")/help.chm ]] || fail "no help.chm beside $target"
done
# Built with Debian's hardening flags: position-independent, stack protector, relro, bind now,
# fortified calls. The window program has no call whose buffer size the compiler knows, so
# hardening-check finds only unprotected ones there: that every source was compiled with
# fortify is checked in the compile commands instead. (No control-flow marks: Debian 12's
# start files have none.)
hardening-check --quiet --nocfprotection "$prefix/lib/orvane-replace/orvane-replace-cli" ||
    fail "hardening-check orvane-replace-cli"
hardening-check --quiet --nocfprotection --nofortify "$prefix/lib/orvane-replace/orvane-replace" ||
    fail "hardening-check orvane-replace"
python3 - "$build/compile_commands.json" <<'PY' || fail "a source was compiled without _FORTIFY_SOURCE=2"
import json, sys
bare = [c["file"] for c in json.load(open(sys.argv[1])) if "-D_FORTIFY_SOURCE=2" not in c["command"]]
if bare:
    sys.exit("compiled without _FORTIFY_SOURCE=2: " + ", ".join(bare))
PY
echo "hardening: checked"
[[ $("$prefix/bin/orvane-replace-cli" --version) == "orvane-replace-cli $version" ]] ||
    fail "the installed orvane-replace-cli --version says: $("$prefix/bin/orvane-replace-cli" --version)"
# The window starts from the installed link (offscreen) and keeps running until stopped.
status=0
QT_QPA_PLATFORM=offscreen timeout 3 "$prefix/bin/orvane-replace" >/dev/null 2>&1 || status=$?
[[ $status == 124 ]] || fail "the installed orvane-replace ended with status $status instead of running"

# Desktop entry and metainfo.
desktop-file-validate "$prefix/share/applications/$id.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$prefix/share/metainfo/$id.metainfo.xml" || fail "appstreamcli validate"
grep -qx "Icon=$id" "$prefix/share/applications/$id.desktop" || fail "the desktop entry names another icon"
grep -q "<release version=\"$version\"" "$prefix/share/metainfo/$id.metainfo.xml" ||
    fail "the metainfo has no release entry for $version"

# Icons: every size at its own size, and the SVG.
for size in 16 24 32 48 64 128 256; do
    icon=$prefix/share/icons/hicolor/${size}x${size}/apps/$id.png
    [[ $(identify -format '%wx%h' "$icon" 2>/dev/null) == "${size}x${size}" ]] ||
        fail "$icon is missing or not ${size}x${size}"
done
svg=$prefix/share/icons/hicolor/scalable/apps/$id.svg
grep -q '<svg' "$svg" || fail "$svg is missing"
python3 -c 'import sys, xml.dom.minidom; xml.dom.minidom.parse(sys.argv[1])' "$svg" || fail "$svg is not well-formed"

# Man pages render without a warning, and man finds them by name.
for page in orvane-replace orvane-replace-cli; do
    file=$prefix/share/man/man1/$page.1.gz
    [[ -f $file ]] || fail "no man page $file"
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$file" 2>&1 >/dev/null)
    [[ -z $warnings ]] || fail "man $page warns: $warnings"
    MANPATH=$prefix/share/man man -w "$page" >/dev/null || fail "man does not find $page"
    zcat "$file" | grep -q "^\.TH .*\"Orvane Replace $version\"" || fail "man $page is not for version $version"
done

# Completions where each shell looks (zsh: site-functions outside /usr).
for file in bash-completion/completions/orvane-replace-cli fish/vendor_completions.d/orvane-replace-cli.fish \
    zsh/site-functions/_orvane-replace-cli; do
    [[ -f $prefix/share/$file ]] || fail "no completion $file"
done
bash -n "$prefix/share/bash-completion/completions/orvane-replace-cli" || fail "bash completion syntax"
zsh -n "$prefix/share/zsh/site-functions/_orvane-replace-cli" || fail "zsh completion syntax"
fish --no-execute "$prefix/share/fish/vendor_completions.d/orvane-replace-cli.fish" || fail "fish completion syntax"
echo "install: programs, links, help.chm, desktop entry, metainfo, icons, man pages, completions checked"

# The Debian package, and lintian on it: errors fail, warnings are shown.
deb=$(ORVANE_BUILD_DIR=$build "$top/scripts/package.sh")
echo "package: $deb"
dpkg-deb --contents "$deb" | grep -q ' ./usr/share/zsh/vendor-completions/_orvane-replace-cli$' ||
    fail "the package does not put the zsh completion in vendor-completions"
dpkg-deb --field "$deb" Depends | grep -q 'libqt6widgets6' || fail "the package's Depends lack the Qt libraries"
lintian --fail-on error --allow-root --tag-display-limit 0 "$deb" || fail "lintian found errors"
echo "lintian: no errors"
