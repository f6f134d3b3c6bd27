#!/usr/bin/env bash
# Builds the definition fuzzer with clang's libFuzzer and runs it: scripts/fuzz.sh [seconds] (default 300).
# New inputs go to $FUZZ_BUILD_DIR/corpus-defs, crashes beside it; fuzz/corpus/defs holds the seeds.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-300}"
out="${FUZZ_BUILD_DIR:-build-fuzz}"
mkdir -p "$out/obj" "$out/corpus-defs"

sources=(fuzz/defs_fuzz.cpp src/api/arg_decoders.cpp src/api/dispatcher.cpp src/base/result.cpp src/os/definition_files.cpp
         src/os/fd_io.cpp src/os/files.cpp src/os/text_file.cpp src/pipelines/pipeline_defs.cpp src/pipelines/tavrin_agents.cpp src/text/paths.cpp
         src/text/unicode.cpp src/text/yaml_io.cpp)
# Clang 16 has the language features libstdc++ 12's <expected> needs but does not announce them.
flags=(-std=c++2b -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -D__cpp_concepts=202002L -Wno-macro-redefined -Isrc $(pkg-config --cflags yaml-cpp icu-uc libutf8proc simdjson))
objects=()
for source in "${sources[@]}"; do objects+=("$out/obj/$(basename "${source%.cpp}").o"); done
newest_header="$(ls -t src/*/*.h | head -1)"
stale=()
for i in "${!sources[@]}"; do
  if [[ ! -f "${objects[$i]}" || "${sources[$i]}" -nt "${objects[$i]}" || "$newest_header" -nt "${objects[$i]}" ]]; then
    stale+=("$i")
  fi
done
if ((${#stale[@]})); then
  pids=()
  for i in "${stale[@]}"; do
    clang++-16 "${flags[@]}" -c "${sources[$i]}" -o "${objects[$i]}" &
    pids+=("$!")
  done
  for pid in "${pids[@]}"; do wait "$pid"; done
  clang++-16 "${flags[@]}" "${objects[@]}" $(pkg-config --libs yaml-cpp icu-uc libutf8proc simdjson) -o "$out/defs_fuzz"
fi
"$out/defs_fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$out/" "$out/corpus-defs" fuzz/corpus/defs
