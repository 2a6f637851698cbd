#!/usr/bin/env bash
# Following a growing data file: the cost of one update after one 20-byte
# record is appended to files of 10 k, 1 M and 10 M records (page cache,
# repaint not included), the chart window's repaint at 10000 points (a smooth
# curve, and the dense one of a 10 M-record file), and one
# update of the record after one companion entry is appended to the log of a
# file of 1 M records.
set -euo pipefail
build=${1:-build/release}
gen=$build/bench/gen_datafile
bench=$build/bench/chart_bench
dir=${CALVOR_CHART_BENCH_DIR:-/tmp}
files=()
for n in 10000:10k 1000000:1M 10000000:10M; do
  f=$dir/calvor_chart_${n#*:}.dat
  [ -s "$f" ] || "$gen" "${n%%:*}" "$f"
  cat "$f" > /dev/null  # into the page cache
  files+=("$f")
done
CALVOR_FOLLOW_FILES=$(IFS=:; echo "${files[*]}") QT_QPA_PLATFORM=offscreen \
  "$bench" --benchmark_filter='FollowAppend|Repaint' --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
  2> >(grep -v 'does not support propagateSizeHints' >&2)
# One update of the record after one companion entry is appended to the log
# of a file of 1 M records (bench/records.sh makes the same file).
records=$dir/calvor_records_1M.dat
[ -s "$records" ] && [ -s "$records.log" ] || "$build/bench/records_bench" --make "$records"
cat "$records" "$records.log" > /dev/null
CALVOR_RECORDS_FILE=$records QT_QPA_PLATFORM=offscreen \
  "$bench" --benchmark_filter='FollowLog' --benchmark_counters_tabular=true
