#!/usr/bin/env bash
# Cost of one record's companion entry, chain links and seal (target below
# 100 µs; sealed every record at a sample time of 60 s, once a minute at
# 1 s), and Verify over a data file of 1 M records with its log (target at
# least 200 MB/s of data and log bytes). CALVOR_BENCH_DIR picks the folder
# of the generated files (default /tmp).
set -euo pipefail
bin=${1:-build/release}/bench/records_bench
file=${CALVOR_BENCH_DIR:-/tmp}/calvor_records_1M.dat
[ -s "$file" ] && [ -s "$file.log" ] || "$bin" --make "$file"
cat "$file" "$file.log" > /dev/null  # into the page cache
echo "data file $(stat -c %s "$file") bytes, log $(stat -c %s "$file.log") bytes, $(nproc) CPUs"
CALVOR_RECORDS_FILE=$file "$bin" --benchmark_counters_tabular=true --benchmark_min_time=1
