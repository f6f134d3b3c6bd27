#!/usr/bin/env bash
# Builds the native core and its tests with AddressSanitizer and UndefinedBehaviorSanitizer into
# $BUILD_DIR/asan (without the window, which would bring GTK and WebKit under the sanitizers) and runs the tests;
# the first report fails the run. Extra arguments go to ctest (for instance -R Store).
set -euo pipefail
cd "$(dirname "$0")/.."
out="${BUILD_DIR:-build}/asan"
flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
if [[ ! -f "$out/build.ninja" ]]; then
  cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRIN_SHELL=OFF \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags"
fi
cmake --build "$out" -- -l "$(( $(nproc) * 2 ))"
asan="halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:strict_init_order=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
# Left to the plain tier: a load test whose fixed wait is sized for the plain build.
heavy='^PipelineEngineTest\.SixtyRunsOfEightMembersLoseNoLineAndLeaveNothingBehind$'
cd "$out"
ASAN_OPTIONS="$asan" ctest --output-on-failure -j"$(nproc)" -E "^Keychain\.|$heavy" "$@"
# libsecret's leak is suppressed by the name of its function, which only a full unwind through the
# frame-pointer-less GLib reaches: that costs time, so it is paid for the keychain's tests alone.
ASAN_OPTIONS="$asan:fast_unwind_on_malloc=0" ctest --output-on-failure -j"$(nproc)" -R '^Keychain\.' "$@"
