#!/usr/bin/env bash
# Configures and builds everything (the window executable and the packed page included) into $BUILD_DIR (build/).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
if [[ ! -f "$BUILD_DIR/build.ninja" ]]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRIN_SHELL=ON
fi
# TAVRIN_TEST_VARIANT=ON also builds the test variant programs (src/shell/test_variant.cmake).
if [[ -n "${TAVRIN_TEST_VARIANT:-}" ]] && ! grep -qx "TAVRIN_TEST_VARIANT:BOOL=$TAVRIN_TEST_VARIANT" "$BUILD_DIR/CMakeCache.txt"; then
  cmake -S . -B "$BUILD_DIR" -DTAVRIN_TEST_VARIANT="$TAVRIN_TEST_VARIANT"
fi
# Holds back new jobs while the machine is loaded, so parallel builds do not exhaust memory.
cmake --build "$BUILD_DIR" -- -l "$(( $(nproc) * 2 ))"
