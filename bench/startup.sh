#!/usr/bin/env bash
# Start-up to the first shown main window, the whole run (start-up, one paint
# and the end of the program) and peak resident memory, of the program and of
# a bare Qt main window with a menu bar: medians of 21 runs of each, the two
# alternating so that a change in the machine's load touches both alike.
set -euo pipefail
bin=${1:-build/release}/bench/startup_probe
runs=${RUNS:-21}
export QT_QPA_PLATFORM=offscreen
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cp "$bin" "$dir/"
# A complete configuration, so the start-up asks nothing.
printf 'COM=COM1\r\nSAMPLE_TIME=5\r\nWORK_DIR=%s\r\nAUTO_FILE=YES\r\n' "$dir" > "$dir/calvor.cfg"
declare -A shown whole rss
once() {
  local mode=$1 t0 t1 out
  t0=$(date +%s%N)
  out=$("$dir/startup_probe" "$mode" 2>/dev/null)
  t1=$(date +%s%N)
  shown[$mode]+="$(( ($(awk '/shown_ns/ {print $2}' <<<"$out") - t0) / 1000 )) "
  whole[$mode]+="$(( (t1 - t0) / 1000 )) "
  rss[$mode]+="$(awk '/maxrss_kb/ {print $2}' <<<"$out") "
}
median() { tr ' ' '\n' <<<"$1" | sed '/^$/d' | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
for _ in $(seq "$runs"); do
  once calvor
  once bare
done
for mode in calvor bare; do
  printf '%-8s start-up %6.1f ms   whole run %6.1f ms   peak RSS %6.1f MB\n' "$mode" \
    "$(median "${shown[$mode]}" | awk '{ print $1 / 1000 }')" "$(median "${whole[$mode]}" | awk '{ print $1 / 1000 }')" \
    "$(median "${rss[$mode]}" | awk '{ print $1 / 1024 }')"
done
awk -v c="$(median "${shown[calvor]}")" -v b="$(median "${shown[bare]}")" \
  -v wc="$(median "${whole[calvor]}")" -v wb="$(median "${whole[bare]}")" \
  'BEGIN { printf "ratio    start-up %6.2f x       whole run %6.2f x\n", c / b, wc / wb }'
