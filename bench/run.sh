#!/usr/bin/env bash
# Builds the release preset and prints every benchmark's figures.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release
for script in bench/*.sh; do
  [ "$script" = bench/run.sh ] && continue
  echo "== $script"
  "$script" build/release
done
