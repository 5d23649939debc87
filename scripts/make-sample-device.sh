#!/usr/bin/env bash
# Makes the bundled sample device: generated log files and a device-list row named "Sample" (no adapter
# address: a sample has no adapter to ask; "dolvview sample" opens it by its name) in a data folder.
# Usage: scripts/make-sample-device.sh [DATA_FOLDER]   (default: $DOLV_DATA_DIR, else ./sample-data)
# Then: DOLV_DATA_DIR=<that folder> <build>/app/dolvview sample
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
DATA=${1:-${DOLV_DATA_DIR:-$PWD/sample-data}}
TOOL="$BUILD_DIR/app/dolv_sample_device"
if [ ! -x "$TOOL" ]; then
  cmake --build "$BUILD_DIR" --target dolv_sample_device >/dev/null
fi
mkdir -p "$DATA"
"$TOOL" "$DATA"
