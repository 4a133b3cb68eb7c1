#!/usr/bin/env bash
# Runs one end-to-end test script with an X server (Xvfb, 1280x800x24) and a session bus of its
# own: dbus-run-session -- /usr/bin/python3 SCRIPT, with DISPLAY and XAUTHORITY set. The script
# starts the agent itself (corvane_e2e.Agent), with a temporary HOME.
# Suites run in parallel: Xvfb picks a free display number itself (-displayfd), which
# `xvfb-run -a` did racily. A missing tool skips the suite, or fails it under CI
# (tests/missing-tool.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../missing-tool.sh"
script=${1:?usage: run.sh SCRIPT [ARGS...]}
shift
for tool in Xvfb xauth dbus-run-session xdotool import; do
  command -v "$tool" >/dev/null 2>&1 || missing_tool "$tool is missing"
done
/usr/bin/python3 -c 'import Xlib, gi' 2>/dev/null || missing_tool "python3-xlib or python3-gi is missing"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/corvane-e2e-x.XXXXXX")
xvfb_pid=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT

# The server reads every cookie in its file whatever display it names; clients look theirs up
# by display number, added once the number is known.
cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
export XAUTHORITY="$tmp/xauth"
: >"$XAUTHORITY"
xauth -q -f "$XAUTHORITY" add :0 MIT-MAGIC-COOKIE-1 "$cookie"
mkfifo "$tmp/displayfd"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -auth "$XAUTHORITY" \
  3>"$tmp/displayfd" >"$tmp/xvfb.log" 2>&1 &
xvfb_pid=$!
# Xvfb writes the display number once it accepts connections; end of file means it failed.
if ! read -r -t 30 display <"$tmp/displayfd"; then
  echo "error: Xvfb did not start:" >&2
  cat "$tmp/xvfb.log" >&2
  exit 1
fi
xauth -q -f "$XAUTHORITY" add ":$display" MIT-MAGIC-COOKIE-1 "$cookie"
export DISPLAY=":$display"

export PYTHONPATH="$here${PYTHONPATH:+:$PYTHONPATH}"
export PYTHONDONTWRITEBYTECODE=1
# No accessibility bus per test: it only adds start-up noise.
export NO_AT_BRIDGE=1
# In the background, so that a signal to this script ends the suite and the server at once.
dbus-run-session -- /usr/bin/python3 "$script" "$@" </dev/null &
suite_pid=$!
trap 'kill "$suite_pid" 2>/dev/null; exit 143' TERM INT HUP
status=0
wait "$suite_pid" || status=$?
exit "$status"
