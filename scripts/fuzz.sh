#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for the given number
# of seconds (default 15), seeded from tests/fuzz/corpus. Any crash,
# sanitizer report or disagreement between the loader's two readers fails.
# CALVOR_WERROR=ON in the environment fails the build on a warning.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-15}
cmake --preset fuzz -DCALVOR_WERROR="${CALVOR_WERROR:-OFF}" >/dev/null
cmake --build --preset fuzz --target fuzz_codec fuzz_config fuzz_loader fuzz_follower fuzz_texts fuzz_runlog fuzz_modbus
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
total=0
for target in fuzz_codec fuzz_config fuzz_loader fuzz_follower fuzz_texts fuzz_runlog fuzz_modbus; do
  mkdir -p "$work/$target"
  cp tests/fuzz/corpus/$target/* "$work/$target/"
  log="$work/$target.log"
  if ! build/fuzz/tests/fuzz/$target -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 \
      "$work/$target" >"$log" 2>&1; then
    tail -n 40 "$log"
    echo "fuzz: $target FAILED"
    exit 1
  fi
  runs=$(awk '/stat::number_of_executed_units/ {print $2}' "$log")
  total=$((total + ${runs:-0}))
  echo "fuzz: $target ${runs:-0} executions in ${seconds} s ($(( ${runs:-0} / seconds )) a second)"
done
echo "fuzz: $total executions in all"
