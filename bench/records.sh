#!/usr/bin/env bash
# Cost of one record's companion entry, chain links and seal (target below
# 100 µs; sealed every record at a sample time of 60 s, once a minute at
# 1 s), and Verify over a data file of 1 M records with its log: on one core
# (taskset) its time beside the chain's own SHA-256 work measured alone
# (target: within 1.5 times) and beside sha256sum of the same bytes (a floor:
# the chain hashes about ten blocks a record), its peak memory (target:
# under 64 MB, whatever the file's length), and the same for a copy changed
# at its middle record (target: no slower than the unchanged file); and the
# live hold: one appended record with its companion, and one batch entry,
# judged incrementally at 10 k, 1 M and 10 M records (aim: under 10 µs,
# whatever the length; the 10 M case holds about 4.5 GB); and calvor --report
# on a file of 10 M records, its peak memory (target: under 100 MB; the
# files take about 2.1 GB of disk, and making them as much memory once).
# CALVOR_BENCH_DIR picks the folder of the generated files (default /tmp).
set -euo pipefail
bin=${1:-build/release}/bench/records_bench
dir=${CALVOR_BENCH_DIR:-/tmp}
# Named by the log's version: a file of an older writer is made anew.
file=$dir/calvor_records_1M_v1.3.dat
changed=$dir/calvor_records_1M_v1.3_changed.dat
big=$dir/calvor_records_10M_v1.3.dat
[ -s "$file" ] && [ -s "$file.log" ] || "$bin" --make "$file"
if ! [ -s "$changed" ] || ! [ -s "$changed.log" ]; then
  cp "$file" "$changed"
  cp "$file.log" "$changed.log"
  # The middle record's tenths digit, 0.1 °C more (or less at a 9).
  at=$(( ($(stat -c %s "$file") / 40) * 20 + 17 ))
  digit=$(dd if="$file" bs=1 skip="$at" count=1 2>/dev/null)
  [ "$digit" = 9 ] && new=8 || new=$((digit + 1))
  printf '%s' "$new" | dd of="$changed" bs=1 seek="$at" conv=notrunc 2>/dev/null
fi
cat "$file" "$file.log" "$changed" "$changed.log" > /dev/null  # into the page cache
cpu=$(( $(nproc) - 1 ))
echo "data file $(stat -c %s "$file") bytes, log $(stat -c %s "$file.log") bytes, $(nproc) CPUs; one core: CPU $cpu"
ms() { local s e; s=$(date +%s%N); "$@" > /dev/null; e=$(date +%s%N); echo $(( (e - s) / 1000000 )); }
echo "sha256sum of both files, one core: $(ms taskset -c "$cpu" sha256sum "$file" "$file.log") ms"
taskset -c "$cpu" "$bin" --chain "$file"
echo "verify, one core: $(taskset -c "$cpu" "$bin" --verify "$file")"
echo "verify of the copy changed at its middle record, one core: $(taskset -c "$cpu" "$bin" --verify "$changed")"
echo "verify, all cores: $("$bin" --verify "$file")"
[ -s "$big" ] && [ -s "$big.log" ] || "$bin" --make-10m "$big"
calvor=${1:-build/release}/calvor
# An installation that trusts the files' key, so that the report judges them whole.
config=$dir/calvor_bench_config
mkdir -p -m 0700 "$config/calvor"
"$bin" --key-line > "$config/calvor/trusted-keys"
echo "calvor --report of 10 M records ($(stat -c %s "$big.log") log bytes), one core: $(XDG_CONFIG_HOME=$config taskset -c "$cpu" "$bin" --peak "$calvor" --report "$big")"
CALVOR_RECORDS_FILE=$file "$bin" --benchmark_counters_tabular=true --benchmark_min_time=1
