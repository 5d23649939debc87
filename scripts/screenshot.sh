#!/usr/bin/env bash
# Starts the viewer on a fresh sample device under Xvfb and saves a PNG of its main window.
# Usage: scripts/screenshot.sh OUT.png   (needs xvfb-run from Debian's xvfb package)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
OUT=$(realpath -m "${1:?usage: screenshot.sh OUT.png}")
DATA=$(mktemp -d)
# Qt's runtime folder too, so the run leaves nothing behind (without it Qt makes /tmp/runtime-$USER).
RUNTIME=$(mktemp -d)
trap 'rm -rf "$DATA" "$RUNTIME"' EXIT
BUILD_DIR="$BUILD_DIR" bash scripts/make-sample-device.sh "$DATA" >/dev/null
rm -f "$OUT"
# LANG chooses the menus' language unless the settings name one.
xvfb-run -a -s "-screen 0 1280x900x24" env -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$RUNTIME" DOLV_DATA_DIR="$DATA" \
  DOLV_SCREENSHOT="$OUT" "$BUILD_DIR/app/dolvview" sample
# A real PNG of a window, not an empty picture.
head -c 8 "$OUT" | od -An -tx1 | grep -q "89 50 4e 47 0d 0a 1a 0a"
[ "$(stat -c %s "$OUT")" -gt 20000 ]
echo "screenshot: $OUT"
