#!/usr/bin/env bash
# Sets up, builds and runs every test tier: native, page and end to end (under its own Xvfb).
set -euo pipefail
cd "$(dirname "$0")/.."
export BUILD_DIR="${BUILD_DIR:-build}"
export TAVRIN_TEST_VARIANT=ON  # the programs the end-to-end tests point at loopback stand-ins
bash scripts/setup.sh

echo "== layer check of src/ includes"
bash scripts/check_layers.sh

bash scripts/build.sh

echo "== native tests"
(cd "$BUILD_DIR" && ctest --output-on-failure -j"$(nproc)")

echo "== native tests under AddressSanitizer and UndefinedBehaviorSanitizer"
sanitized_since=$SECONDS
bash scripts/sanitize.sh
echo "sanitized tier: $((SECONDS - sanitized_since)) s"

echo "== fuzzing the definition readers briefly (longer: scripts/fuzz.sh SECONDS)"
FUZZ_BUILD_DIR="$BUILD_DIR/fuzz" bash scripts/fuzz.sh 20

echo "== page tests"
(cd ui && npx vitest run)

echo "== end-to-end tests"
# A display of our own; Xvfb picks a free number and writes it to fd 3.
display_file="$(mktemp)"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null || true; rm -f "$display_file"' EXIT
for _ in $(seq 100); do
  [[ -s "$display_file" ]] && break
  sleep 0.1
done
[[ -s "$display_file" ]] || { echo "Xvfb did not start" >&2; exit 1; }
# One file at a time: the applications share the display, its focus, clipboard and pointer.
DISPLAY=":$(cat "$display_file")" NO_AT_BRIDGE=1 node --test --test-concurrency=1 tests/e2e/
