#!/usr/bin/env bash
# Runs the page suite. Exits 77 (ctest's skip) only when its tools are not installed:
# playwright-core in node_modules (scripts/setup.sh) or Debian's Chromium.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ ! -d "$here/node_modules/playwright-core" ]; then
  echo "skipped: $here/node_modules/playwright-core is missing (run scripts/setup.sh)"
  exit 77
fi
if [ ! -x /usr/bin/chromium ]; then
  echo "skipped: /usr/bin/chromium is missing (run scripts/setup.sh)"
  exit 77
fi
export CORVANE_UI_ARTIFACTS="${1:-$here/test-results}"
cd "$here"
exec node --test page.test.mjs
