#!/usr/bin/env bash
# Configures and builds into build/ (or $BUILD_DIR). Extra arguments go to cmake's configure step.
# DOLV_TARGETS (space-separated) builds only those targets and what they need; unset, everything is built.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja "$@"
targets=()
[ -z "${DOLV_TARGETS:-}" ] || read -r -a targets <<<"$DOLV_TARGETS"
cmake --build "$BUILD_DIR" --parallel "$(nproc)" ${targets[@]+--target "${targets[@]}"}
