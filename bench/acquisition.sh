#!/usr/bin/env bash
# CPU time of one sampling tick (target below 20 µs) over the controller's
# own protocol and over Modbus RTU (BM_TickModbus/0: INT16, /1: FLOAT32
# CDAB), in one run, and the latency of one data-file append with its flush
# (median and 99th percentile).
# CALVOR_BENCH_DIR picks the folder of the appended file (default /tmp).
set -euo pipefail
bin=${1:-build/release}/bench/acquisition_bench
export QT_QPA_PLATFORM=offscreen
"$bin" --benchmark_counters_tabular=true
