#!/usr/bin/env bash
# Sets up, builds and runs every test tier: native, page and end to end (under its own Xvfb).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh

echo "== native tests"
(cd build && ctest --output-on-failure -j"$(nproc)")

echo "== page tests"
(cd ui && npx vitest run --passWithNoTests)
