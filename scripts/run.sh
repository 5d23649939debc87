#!/usr/bin/env bash
# Installs what is needed, builds the viewer, and starts it on the bundled sample device
# (generated on first use in ./sample-data; under Xvfb when there is no display).
# Only the viewer and what it runs with are built: its report program and manual PDFs (dependencies of dolvview)
# and the sample-device generator; the tests and benchmarks are left to scripts/test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
DOLV_TARGETS="dolvview dolv_sample_device" bash scripts/build.sh
exec bash scripts/run-viewer.sh "$@"
