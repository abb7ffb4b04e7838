#!/bin/sh
# The About dialog on a real X display (Xvfb): placed by its frame under a window manager
# (openbox), and exactly where the formula puts it without one. Skips (77) when Xvfb or openbox
# is missing; CI installs both (scripts/debian-packages.txt).
tests="$1"
for tool in Xvfb openbox; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "SKIP: $tool is not installed (Debian packages xvfb and openbox)"
        exit 77
    fi
done

work=$(mktemp -d)
xvfb=
wm=
cleanup() {
    [ -n "$wm" ] && kill "$wm" 2>/dev/null
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

# A free display number, chosen by the server itself.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.05
done
[ -s "$work/display" ] || { echo "FAIL: Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
export DISPLAY=":$(cat "$work/display")"
export QT_QPA_PLATFORM=xcb

status=0
# Without a window manager: the formula, exactly.
"$tests" --gtest_filter='frmAbout.PlacedCentredAndAThirdDownOnEachShow' >"$work/plain.log" 2>&1 \
    || { echo "FAIL: without a window manager"; cat "$work/plain.log"; status=1; }

# Under openbox, once it has taken the screen.
HOME="$work" openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm=$!
if command -v xprop >/dev/null 2>&1; then
    for _ in $(seq 100); do
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
        sleep 0.05
    done
else
    sleep 1
fi
"$tests" --gtest_filter='frmAbout.UnderAWindowManagerItIsPlacedByItsFrame' >"$work/wm.log" 2>&1 \
    || { echo "FAIL: under openbox"; cat "$work/wm.log"; status=1; }
if grep -q 'SKIPPED \]' "$work/wm.log"; then
    echo "FAIL: the test skipped under openbox"
    cat "$work/wm.log" "$work/openbox.log"
    status=1
fi
[ "$status" = 0 ] && echo "About dialog: placed as designed without and under openbox"
exit "$status"
