#!/usr/bin/env bash
# Fresh machine to green: installs what is needed, builds (Debug, ASan + UBSan) and runs every
# suite with ctest: unit, end-to-end (real binary under Xvfb) and page tests.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
bash scripts/setup.sh
cmake --preset dev
cmake --build --preset dev
ctest --preset dev --output-on-failure "$@"
if [ -x fuzz/run.sh ]; then
  fuzz/run.sh
fi
