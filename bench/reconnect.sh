#!/usr/bin/env bash
# While the serial device is gone: the program's CPU share of one core over
# 30 s (aim below 0.5 %); and from the device's return to the first good
# reading (aim: at most the back-off step plus 1 s), once within the first
# 10 s of an outage (1-second steps) and once after them (5-second steps).
set -euo pipefail
build=${1:-build/release}
bin=$build/bench/reconnect_probe
sim=$build/tools/calvor-sim
export QT_QPA_PLATFORM=offscreen
for gone in 33 4; do
  dir=$(mktemp -d)
  "$bin" "$sim" "$dir" "$gone"
  rm -rf "$dir"
done
