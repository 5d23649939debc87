#!/usr/bin/env bash
# Installs what is needed, builds, and runs the whole suite twice: once as set up, once under a German locale.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --tests
bash scripts/build.sh
BUILD_DIR=${BUILD_DIR:-build}
jobs=$(nproc)
status=0
echo "== test suite =="
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$jobs" || status=1
echo "== test suite under LANG=de_DE.UTF-8 =="
LANG=de_DE.UTF-8 LC_ALL=de_DE.UTF-8 ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$jobs" || status=1
exit $status
