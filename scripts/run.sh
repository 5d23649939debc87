#!/usr/bin/env bash
# Installs what is needed, builds, and starts the viewer on the bundled sample device
# (generated on first use in ./sample-data; under Xvfb when there is no display).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
exec bash scripts/run-viewer.sh "$@"
