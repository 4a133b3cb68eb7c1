# Sourced by the suites' runners. missing_tool MESSAGE: a tool a suite needs is not installed.
# Outside CI the suite is skipped (exit 77, ctest's SKIP_RETURN_CODE); under CI (CI set and not
# "false") it fails, so that CI cannot go green having run none of it.
missing_tool() {
  if [ -n "${CI:-}" ] && [ "${CI}" != false ]; then
    echo "error: $1 (run scripts/test.sh, which installs it)" >&2
    exit 1
  fi
  echo "skipped: $1 (run scripts/test.sh, which installs it)"
  exit 77
}
