#!/usr/bin/env bash
# Configures and builds everything (the window executable and the packed page included) into $BUILD_DIR (build/).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
if [[ ! -f "$BUILD_DIR/build.ninja" ]]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRIN_SHELL=ON
fi
cmake --build "$BUILD_DIR"
