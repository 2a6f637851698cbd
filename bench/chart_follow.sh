#!/usr/bin/env bash
# The chart window showing a 10 M-record data file that another program
# appends to ten lines a second: the program's CPU share of one core (aim:
# under 5 %) with the chart's repaints, while only the chart follows and
# during a run, and the largest gap between the run's ticks (due every
# second; aim: none later than 100 ms, a gap of at most 1100 ms). Measured
# on the X11 platform under Xvfb and, beside it, offscreen.
# Usage: bench/chart_follow.sh [build folder] [seconds per figure]
set -euo pipefail
build=${1:-build/release}
seconds=${2:-20}
gen=$build/bench/gen_datafile
probe=$build/bench/chart_follow_probe
sim=$build/tools/calvor-sim
src=${CALVOR_CHART_BENCH_DIR:-/tmp}/calvor_chart_10M.dat
[ -s "$src" ] || "$gen" 10000000 "$src"
for platform in xcb offscreen; do
  dir=$(mktemp -d)
  cp "$src" "$dir/follow.dat"  # the appends must not grow the shared file
  printf 'COM=COM1\r\nSAMPLE_TIME=5\r\nWORK_DIR=%s\r\nAUTO_FILE=YES\r\n' "$dir" > "$dir/calvor.cfg"
  if [ "$platform" = xcb ]; then
    QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" "$probe" "$sim" "$dir" "$dir/follow.dat" "$seconds"
  else
    QT_QPA_PLATFORM=offscreen "$probe" "$sim" "$dir" "$dir/follow.dat" "$seconds"
  fi 2> >(grep -v 'propagateSizeHints\|XDG_RUNTIME_DIR' >&2)
  rm -rf "$dir"
done
