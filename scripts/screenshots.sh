#!/usr/bin/env bash
# Screenshots of the real program on a virtual X screen (Xvfb): at start, with Between
# selected, after a run over a small demo site, with the list's context menu, its Show Changes
# dialog, the marks of a typed line break, the Options menu (with its encodings) and the Edit menu and the list after Undo
# Last Run; at 100% and at 200% scale.
# The window is driven with xdotool, from the keyboard and the mouse, as a user would, so the
# program needs no hook of its own. Writes screenshots/main-{start,between,after-run,
# context-menu,marks,options-menu,edit-menu,after-undo}[-200].png, and the Show Changes
# dialog, the folder picker, the About dialog and the help viewer as changes-dialog,
# folder-picker, about-dialog and help-viewer[-200].png.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${ORVANE_BUILD_DIR:-$top/build}
out=$top/screenshots

if [[ "${1:-}" != --on-screen ]]; then
    for tool in xvfb-run xdotool import; do
        command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/install-deps.sh" >&2; exit 1; }
    done
    [[ -x "$build/orvane-replace" ]] || "$top/scripts/build.sh"
    mkdir -p "$out"
    xvfb-run -a -s "-screen 0 1280x1024x24" "$0" --on-screen 1 ""
    # Twice the pixels need twice the screen.
    xvfb-run -a -s "-screen 0 2560x2048x24" "$0" --on-screen 2 "-200"
    ls -l "$out"
    exit 0
fi

scale=$2
suffix=$3
# A fixed place, so the pictures show the same path every time.
demo=${TMPDIR:-/tmp}/orvane-demo
rm -rf "$demo"
pid=
cleanup() {
    if [[ -n $pid ]]; then kill "$pid" 2>/dev/null || true; fi
    rm -rf "$demo"
}
trap cleanup EXIT

# A small web site whose pages carry last year's copyright line.
site=$demo/website
mkdir -p "$site/news" "$site/docs"
for page in index about contact; do
    printf '<html><body><h1>%s</h1>\n<p>&copy; 2025 Example Ltd.</p></body></html>\n' "$page" \
        >"$site/$page.html"
done
printf '<p>Spring news.</p><p>&copy; 2025 Example Ltd.</p>\n' >"$site/news/spring.htm"
printf '<p>Autumn news.</p><p>&copy; 2025 Example Ltd.</p>\n' >"$site/news/autumn.htm"
printf 'Read me first.\nCopyright 2025 Example Ltd.\n' >"$site/docs/readme.txt"
printf 'No year in here.\n' >"$site/docs/notes.txt"
printf 'body { color: black; } /* 2025 */\n' >"$site/style.css"
# A site under git, with drafts its .gitignore keeps out: the run leaves both alone and the
# status bar's third panel counts them.
git init -q "$site"
printf 'drafts/\n' >"$site/.gitignore"
mkdir -p "$site/drafts"
printf '<p>Draft.</p><p>&copy; 2025 Example Ltd.</p>\n' >"$site/drafts/next.html"

QT_SCALE_FACTOR=$scale QT_QPA_PLATFORM=xcb "$build/orvane-replace" &
pid=$!
win=$(timeout 30 xdotool search --sync --onlyvisible --name '^Orvane Replace$' | head -1)
[[ -n $win ]] || { echo "the window did not appear" >&2; exit 1; }
xdotool windowfocus --sync "$win"
sleep 1

shot() {
    eval "$(xdotool getwindowgeometry --shell "$win")"
    import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$out/$1$suffix.png"
}

shot main-start
# Focus starts in the mask box; Tab leads from box to box (path, text to find, replace), then
# past the check box to the selected action, whose neighbours the arrow keys select.
xdotool key --delay 50 Tab
xdotool type --delay 5 "$site"
xdotool key --delay 50 Tab
xdotool type --delay 5 '2025 Example'
xdotool key --delay 50 Tab Tab Tab Right Right Right
sleep 0.5
shot main-between
# Back to Replace With, and Shift+Tab back past the check box into the replace box.
xdotool key --delay 50 Left Left Left shift+Tab shift+Tab
xdotool type --delay 5 '2026 Example'
xdotool key alt+e
sleep 2
shot main-after-run

# Places in the window, in pixels at 100%, below the menu bar: the second row of the list and
# the end of the replace box's first line.
menu_bar=$(( 22 * scale ))
at() { echo $(( $1 * scale )) $(( $2 * scale + menu_bar )); }
# The list's context menu on its second row.
xdotool mousemove --window "$win" $(at 60 450) click 1
sleep 0.3
xdotool mousemove --window "$win" $(at 60 450) click 3
sleep 0.5
shot main-context-menu
# Its Show Changes...: the row's change as a diff.
xdotool key h
changes=$(timeout 30 xdotool search --sync --onlyvisible --name '^Changes - ' | head -1)
sleep 0.5
main=$win
win=$changes shot changes-dialog
win=$main
xdotool key Escape
sleep 0.3
xdotool windowfocus --sync "$win"
# Enter typed after the replacement text, and a blank after that: both show their marks.
xdotool mousemove --window "$win" $(at 300 271) click 1
xdotool key --delay 50 ctrl+End Return space
sleep 0.5
shot main-marks
xdotool key --delay 50 BackSpace BackSpace
# Edit > Undo Last Run, which says what it holds; then taken, it puts the site back.
xdotool key alt+d
sleep 0.5
shot main-edit-menu
xdotool key u
sleep 2
shot main-after-undo
# Options: what a run leaves alone unless told otherwise, and the encoding of files that are not
# UTF-8, open beside it.
xdotool key alt+o
sleep 0.3
xdotool key n
sleep 0.5
shot main-options-menu
xdotool key Escape Escape
sleep 0.3

# Browse: the folder picker, modal over the window.
main=$win
xdotool key alt+b
picker=$(xdotool search --sync --onlyvisible --name '^Browsing is limited to' | head -1)
sleep 1
win=$picker shot folder-picker
xdotool key Escape
sleep 0.5
# Without a window manager nothing gives the focus back after a dialog: give it.
xdotool windowfocus --sync "$main"
# Help > About.., then Enter closes it.
xdotool key alt+h
sleep 0.3
xdotool key a
about=$(xdotool search --sync --onlyvisible --name '^关于 Orvane Replace$' | head -1)
sleep 0.5
win=$about shot about-dialog
xdotool key Return
sleep 0.5
xdotool windowfocus --sync "$main"
# Help > Content: help.chm in the desktop's CHM viewer (xchm); it ends with the X server.
xdotool key alt+h
sleep 0.3
xdotool key c
viewer=$(xdotool search --sync --onlyvisible --name 'Orvane Replace Help' | head -1)
sleep 2
win=$viewer shot help-viewer
kill "$pid"
wait "$pid" 2>/dev/null || true
pid=
