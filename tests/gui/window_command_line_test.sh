#!/bin/sh
# The window program's own command line, run as a user would: --help and --version print and
# exit 0 with no display at all (the toolkit would abort); a bad argument is refused with rc 2.
program="$1"
status=0
fail() { echo "FAIL: $*" >&2; status=1; }
nodisplay() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$@"; }

out=$(nodisplay "$program" --help 2>/tmp/orvane-help-err.$$); rc=$?
[ "$rc" = 0 ] || fail "--help without a display: rc $rc ($(cat /tmp/orvane-help-err.$$))"
printf '%s\n' "$out" | grep -q '^Usage: orvane-replace \[OPTION\]... \[FOLDER\]$' || fail "--help: no usage line"
out=$(nodisplay "$program" -V); rc=$?
[ "$rc" = 0 ] || fail "-V without a display: rc $rc"
printf '%s\n' "$out" | grep -Eq '^orvane-replace [0-9]+\.[0-9]+\.[0-9]+$' || fail "-V: '$out'"

# Without --help and without a display: a clear message, not the toolkit's abort.
err=$(nodisplay "$program" 2>&1 >/dev/null); rc=$?
[ "$rc" = 2 ] || fail "no display: rc $rc"
printf '%s\n' "$err" | grep -q '^orvane-replace: no display to open the window on' \
    || fail "no display: '$err'"

err=$(QT_QPA_PLATFORM=offscreen "$program" /nonexistent/folder 2>&1 >/dev/null); rc=$?
[ "$rc" = 2 ] || fail "missing folder: rc $rc"
printf '%s\n' "$err" | grep -q '^orvane-replace: /nonexistent/folder: No such file or directory$' \
    || fail "missing folder: '$err'"
err=$(QT_QPA_PLATFORM=offscreen "$program" / /tmp 2>&1 >/dev/null); rc=$?
[ "$rc" = 2 ] || fail "two folders: rc $rc"
# The toolkit's own options are its own, not refused as ours.
err=$(QT_QPA_PLATFORM=offscreen "$program" -platform offscreen --bogus 2>&1 >/dev/null); rc=$?
[ "$rc" = 2 ] && printf '%s\n' "$err" | grep -q "unrecognized option '--bogus'" \
    || fail "the toolkit's option taken as ours, or --bogus accepted: rc $rc '$err'"
rm -f /tmp/orvane-help-err.$$
[ "$status" = 0 ] && echo "window command line: ok"
exit "$status"
