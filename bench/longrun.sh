#!/usr/bin/env bash
# A run that continues a long sealed file, the way the program's timer drives
# it (bench/longrun_probe.cpp): at 10 k, 100 k, 1 M and 10 M records, the
# Start, how long the files are opened and read off the tick and the ticks
# meanwhile (aim: none later than 100 ms), the tick with the live hold
# afterwards (aim: flat, whatever the length), and with the chart following
# the file: its load (the points, and the record read off the GUI thread),
# its update per appended record, its Verify (in the call and until the
# outcome), and the peak memory of each (targets:
# following a 1 M-record file under 100 MB, a 10 M-record one under 150 MB).
# The files are made once (10 M: about 2.1 GB of disk and as much memory
# while made) and copied for each run, since a run grows them.
# CALVOR_BENCH_DIR picks the folder of the files (default /tmp).
set -euo pipefail
build=${1:-build/release}
dir=${CALVOR_BENCH_DIR:-/tmp}
probe=$build/bench/longrun_probe
make=$build/bench/records_bench
cpu=$(( $(nproc) - 1 ))
for n in 10000 100000 1000000 10000000; do
  src=$dir/calvor_longrun_$n.dat
  [ -s "$src" ] && [ -s "$src.log" ] || "$make" --make-n "$n" "$src"
  for mode in hold chart; do
    run=$(mktemp -d "$dir/calvor_longrun.XXXXXX")
    cp "$src" "$run/f.dat"
    cp "$src.log" "$run/f.dat.log"
    echo "== $n records, $mode (one core: CPU $cpu)"
    QT_QPA_PLATFORM=offscreen taskset -c "$cpu" "$probe" "$mode" "$run/f.dat" 60 2> >(grep -v 'propagateSizeHints\|XDG_RUNTIME_DIR' >&2)
    rm -rf "$run"
  done
done
