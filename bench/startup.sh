#!/usr/bin/env bash
# Start-up to the first shown main window, and peak resident memory, of the
# program and of a bare Qt main window with a menu bar (median of 15 runs).
set -euo pipefail
bin=${1:-build/release}/bench/startup_probe
export QT_QPA_PLATFORM=offscreen
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cp "$bin" "$dir/"
# A complete configuration, so the start-up asks nothing.
printf 'COM=COM1\r\nSAMPLE_TIME=5\r\nWORK_DIR=%s\r\nAUTO_FILE=YES\r\n' "$dir" > "$dir/calvor.cfg"
measure() {
  local mode=$1 times=() rss=()
  for _ in $(seq 15); do
    local t0 t1 out
    t0=$(date +%s%N)
    out=$("$dir/startup_probe" "$mode" 2>/dev/null)
    t1=$(date +%s%N)
    times+=($(( (t1 - t0) / 1000 )))
    rss+=("$(awk '/maxrss_kb/ {print $2}' <<<"$out")")
  done
  local mt mr
  mt=$(printf '%s\n' "${times[@]}" | sort -n | sed -n 8p)
  mr=$(printf '%s\n' "${rss[@]}" | sort -n | sed -n 8p)
  awk -v m="$mode" -v t="$mt" -v r="$mr" 'BEGIN { printf "%-8s start-up %6.1f ms   peak RSS %6.1f MB\n", m, t / 1000, r / 1024 }'
}
measure calvor
measure bare
