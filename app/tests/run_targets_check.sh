#!/usr/bin/env bash
# The run command (scripts/run.sh) builds only what the viewer runs with. Asks ninja for every command those
# targets need and fails where one builds or links a test, a benchmark or the test frameworks.
# Usage: run_targets_check.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: run_targets_check.sh BUILD_DIR}
# The targets scripts/run.sh names.
targets=$(sed -n 's/^DOLV_TARGETS="\([^"]*\)".*/\1/p' "$(dirname "$0")/../../scripts/run.sh")
[ -n "$targets" ] || { echo "scripts/run.sh names no DOLV_TARGETS"; exit 1; }
# shellcheck disable=SC2086
commands=$(ninja -C "$build" -t commands $targets)
outputs=$(grep -oE ' -o [^ ]+' <<<"$commands" | sed 's/^ -o //' | grep -v '\.o$' | sort -u)
echo "linked for the run command:"; sed 's/^/  /' <<<"$outputs"
bad=$(grep -E '(_tests|_bench|_fuzz)$|test_main' <<<"$outputs" || true)
frameworks=$(grep -oE 'libgtest[^ ]*|libgmock[^ ]*|libbenchmark[^ ]*' <<<"$commands" | sort -u || true)
if [ -n "$bad$frameworks" ]; then
  echo "the run command would build test or benchmark code:"
  printf '%s\n' $bad $frameworks
  exit 1
fi
grep -qx 'app/dolvview' <<<"$outputs" || { echo "the run command does not build the viewer"; exit 1; }
