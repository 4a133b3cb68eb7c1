#!/usr/bin/env bash
# Installs every Debian package the build, the agent and the tests need. Safe to run again.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi

PKGS=(
  # build
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev clang-format
  # the fuzz build: libstdc++ 12's std::expected needs clang 16 or later
  clang-16 libclang-rt-16-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  nlohmann-json3-dev libspdlog-dev libfmt-dev libre2-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # headless end-to-end tests
  xvfb xauth dbus dbus-x11 xdotool imagemagick python3-gi python3-xlib python3-dbus
  gir1.2-gtk-3.0 strace inotify-tools
  # watcher benchmarks: the tools the notifier is measured against
  fswatch
  # page tests
  chromium
)
# Node.js may already come from elsewhere; Debian's package conflicts with that npm.
command -v node >/dev/null 2>&1 || PKGS+=(nodejs npm)

missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}" >&2
  $SUDO apt-get update -y
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

# playwright-core for the page tests (no browser download: Debian's chromium is used)
here=$(cd "$(dirname "$0")/.." && pwd)
if [ -f "$here/tests/ui/package.json" ] && [ ! -d "$here/tests/ui/node_modules/playwright-core" ]; then
  (cd "$here/tests/ui" && npm ci --no-audit --no-fund 2>/dev/null || npm install --no-audit --no-fund)
fi
