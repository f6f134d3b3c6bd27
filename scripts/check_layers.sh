#!/usr/bin/env bash
# Fails when an include in src/ runs up or sideways: a folder may include only folders of a lower layer.
set -euo pipefail
cd "$(dirname "$0")/../src"
declare -A layer=(
  [base]=0 [text]=1 [os]=2 [api]=3
  [claude]=4 [pipelines]=4 [services]=4 [terminal]=4 [updater]=4
  [shell]=5 [app]=6
)
status=0
for dir in */; do
  dir=${dir%/}
  [[ -n "${layer[$dir]+set}" ]] || { echo "src/$dir: folder has no layer in scripts/check_layers.sh" >&2; status=1; continue; }
  while IFS=: read -r file _ target; do
    [[ "$target" == "$dir" ]] && continue
    if [[ -z "${layer[$target]+set}" ]]; then
      echo "src/$file includes $target/, a folder with no layer" >&2; status=1
    elif (( layer[$target] >= layer[$dir] )); then
      echo "src/$file includes $target/, which is not below $dir/" >&2; status=1
    fi
  done < <(grep -rHnoE '^#include "[a-z_]+/' "$dir" | sed -E 's/#include "([a-z_]+)\//\1/')
done
exit "$status"
