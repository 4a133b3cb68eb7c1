#!/usr/bin/env bash
# Fresh machine to green: installs what the tests need, builds (Debug, ASan + UBSan) and runs every
# suite with ctest, 8 at a time (the test preset): unit, end-to-end (real binary under Xvfb) and
# page tests; then the fuzz targets for a bounded time.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
bash scripts/setup.sh tests
cmake --preset dev
cmake --build --preset dev
ctest --preset dev --output-on-failure "$@"
if [ -x fuzz/run.sh ]; then
  fuzz/run.sh
fi
