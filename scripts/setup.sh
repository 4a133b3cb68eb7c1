#!/usr/bin/env bash
# Installs the Debian packages a part of the project needs, and the page tests' playwright-core
# from npm. Safe to run again: only what is missing is installed.
#
#   bash scripts/setup.sh agent   build and run the agent (scripts/run.sh)
#   bash scripts/setup.sh tests   the agent, every test suite and the fuzz targets (scripts/test.sh)
#   bash scripts/setup.sh         all of the above and the benchmarks
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi
here=$(cd "$(dirname "$0")/.." && pwd)

AGENT=(
  # the build of the agent alone
  build-essential cmake ninja-build pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  nlohmann-json3-dev libfmt-dev libre2-dev
  # with no display, scripts/run.sh runs it under Xvfb with a session bus of its own
  xvfb xauth dbus
)
TESTS=(
  # unit tests; clang-format for the format check
  libgtest-dev libgmock-dev clang-format
  # headless end-to-end tests
  xvfb xauth dbus dbus-x11 xdotool imagemagick python3-gi python3-xlib
  # page tests (node and npm below)
  chromium
  # the fuzz build: libstdc++ 12's std::expected needs clang 16 or later
  clang-16 libclang-rt-16-dev
)
BENCH=(
  libbenchmark-dev
  # bench/startup_memory.sh counts system calls; bench/watch_compare.py measures the notifier
  # against these tools
  strace inotify-tools watchman
)

case "${1:-all}" in
  agent) PKGS=("${AGENT[@]}") ;;
  tests) PKGS=("${AGENT[@]}" "${TESTS[@]}") ;;
  all) PKGS=("${AGENT[@]}" "${TESTS[@]}" "${BENCH[@]}") ;;
  *)
    echo "usage: setup.sh [agent|tests|all]" >&2
    exit 2
    ;;
esac
page_tests=false
if [ "${1:-all}" != agent ]; then
  page_tests=true
  # Node.js may already come from elsewhere; Debian's package conflicts with that npm.
  command -v node >/dev/null 2>&1 || PKGS+=(nodejs npm)
fi

missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  # Each name once, in order (a group may repeat one of another).
  mapfile -t missing < <(printf '%s\n' "${missing[@]}" | awk '!seen[$0]++')
  echo "setup: installing ${missing[*]}" >&2
  $SUDO apt-get update -y
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

# playwright-core for the page tests (no browser download: Debian's chromium is used)
if $page_tests && [ -f "$here/tests/ui/package.json" ] &&
  [ ! -d "$here/tests/ui/node_modules/playwright-core" ]; then
  (cd "$here/tests/ui" && npm ci --no-audit --no-fund 2>/dev/null || npm install --no-audit --no-fund)
fi
