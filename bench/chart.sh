#!/usr/bin/env bash
# Chart loading (fast path and general reader) on files of 1 M and 10 M
# records from the page cache, with `wc -l` on the same files as the
# yardstick; peak memory of one load; DrawChart with 10000 points; and for
# a file of 1 M records with its run log (the records benchmark's file):
# reading the log for the chart, the window's chart with its marks, and
# Save as PDF. The window's figures differ by platform: QPA=xcb
# bench/chart.sh runs the benchmarks on the X11 platform under Xvfb
# (default: offscreen).
set -euo pipefail
platform=${QPA:-offscreen}
build=${1:-build/release}
gen=$build/bench/gen_datafile
bench=$build/bench/chart_bench
dir=${CALVOR_CHART_BENCH_DIR:-/tmp}
small=$dir/calvor_chart_1M.dat
large=$dir/calvor_chart_10M.dat
[ -s "$small" ] || "$gen" 1000000 "$small"
[ -s "$large" ] || "$gen" 10000000 "$large"
cat "$small" "$large" > /dev/null  # into the page cache

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
for f in "$small" "$large"; do
  t=$(for _ in 1 2 3 4 5; do
        t0=$(date +%s%N); wc -l "$f" > /dev/null; t1=$(date +%s%N); echo $(( (t1 - t0) / 1000 ))
      done | median)
  size=$(stat -c %s "$f")
  awk -v f="$(basename "$f")" -v t="$t" -v s="$size" \
    'BEGIN { printf "wc -l %-22s %8.1f ms  %6.2f GB/s\n", f, t / 1000, s / (t * 1000) }'
  out=$("$bench" --load-once "$f")
  awk -v f="$(basename "$f")" '/^points/ { p = $2 } /^base_kb/ { b = $2 } /^maxrss_kb/ { m = $2 }
    END { printf "load  %-22s %8d points  peak RSS %6.1f MB (%+.1f MB over the idle process)\n", f, p, m / 1024, (m - b) / 1024 }' <<<"$out"
done
records=${CALVOR_BENCH_DIR:-/tmp}/calvor_records_1M.dat
[ -s "$records" ] && [ -s "$records.log" ] || "$build/bench/records_bench" --make "$records"
run=("$bench")
if [ "$platform" = xcb ]; then
  command -v xvfb-run >/dev/null || { echo "chart.sh: QPA=xcb needs Xvfb (apt-get install xvfb)" >&2; exit 2; }
  run=(xvfb-run -a -s "-screen 0 1280x1024x24" "$bench")
fi
echo "platform: $platform"
CALVOR_CHART_FILES="$small:$large" CALVOR_RECORDS_FILE=$records QT_QPA_PLATFORM=$platform "${run[@]}" --benchmark_min_time=1
