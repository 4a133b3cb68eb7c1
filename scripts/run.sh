#!/usr/bin/env bash
# Fresh machine to a running agent: installs what the agent needs, builds the release binary (the
# agent alone, in build/agent) and runs it.
# With no display it runs under Xvfb with a session bus of its own, and says so.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
bash scripts/setup.sh agent
cmake --preset agent >/dev/null
cmake --build --preset agent
bin="$here/build/agent/corvane"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display available: running the agent under Xvfb with a session D-Bus" >&2
  exec xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- "$bin" "$@"
fi
exec "$bin" "$@"
