#!/usr/bin/env bash
# Installs what is needed, builds, and runs the program's main job.
# The viewer's main window does not exist yet: until it does, this runs the test suite once as the smoke program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
ctest --test-dir "${BUILD_DIR:-build}" -j "$(nproc)"
