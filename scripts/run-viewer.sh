#!/usr/bin/env bash
# Starts the built viewer on the bundled sample device (made on first use in ./sample-data, or $DOLV_DATA_DIR).
# Without a display it runs under Xvfb (Debian package xvfb); DOLV_SCREENSHOT=<file.png> saves the main window
# (or the dialog that start-up waits in) and quits, which is how to see it there.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
export DOLV_DATA_DIR=${DOLV_DATA_DIR:-$PWD/sample-data}
if [ ! -f "$DOLV_DATA_DIR/dolv.db" ]; then
  BUILD_DIR="$BUILD_DIR" bash scripts/make-sample-device.sh "$DOLV_DATA_DIR"
fi
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$BUILD_DIR/app/dolvview" sample "$@"
fi
exec xvfb-run -a -s "-screen 0 1280x900x24" "$BUILD_DIR/app/dolvview" sample "$@"
