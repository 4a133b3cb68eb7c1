#!/usr/bin/env bash
# Runs one end-to-end test script with an X server (Xvfb, 1280x800x24) and a session bus of its
# own: xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- /usr/bin/python3 SCRIPT.
# The script starts the agent itself (corvane_e2e.Agent), with a temporary HOME.
# Exits 77 (ctest's skip) only when a tool is not installed (scripts/setup.sh installs them).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
script=${1:?usage: run.sh SCRIPT [ARGS...]}
shift
for tool in xvfb-run dbus-run-session xdotool xauth; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "skipped: $tool is missing (run scripts/setup.sh)"
    exit 77
  fi
done
if ! /usr/bin/python3 -c 'import Xlib, gi' 2>/dev/null; then
  echo "skipped: python3-xlib or python3-gi is missing (run scripts/setup.sh)"
  exit 77
fi
export PYTHONPATH="$here${PYTHONPATH:+:$PYTHONPATH}"
export PYTHONDONTWRITEBYTECODE=1
# No accessibility bus per test: it only adds start-up noise.
export NO_AT_BRIDGE=1
exec xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- /usr/bin/python3 "$script" "$@"
