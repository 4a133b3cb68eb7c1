#!/usr/bin/env bash
# Runs the page suite. Its tools are playwright-core in node_modules and Debian's Chromium; a
# missing one skips the suite, or fails it under CI (tests/missing-tool.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../missing-tool.sh"
[ -d "$here/node_modules/playwright-core" ] ||
  missing_tool "$here/node_modules/playwright-core is missing"
[ -x /usr/bin/chromium ] || missing_tool "/usr/bin/chromium is missing"
command -v node >/dev/null 2>&1 || missing_tool "node is missing"
export CORVANE_UI_ARTIFACTS="${1:-$here/test-results}"
cd "$here"
exec node --test page.test.mjs
