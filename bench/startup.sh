#!/usr/bin/env bash
# Start-up to the first shown main window, the whole run (start-up, one paint
# and the end of the program) and peak resident memory, of the program and of
# a bare Qt main window with a menu bar: medians of 21 runs of each, the two
# alternating so that a change in the machine's load touches both alike.
#   bench/startup.sh [BUILD]          offscreen (QT_QPA_PLATFORM=offscreen)
#   QPA=xcb bench/startup.sh [BUILD]  the X11 platform on a private Xvfb server
# RUNS sets the number of runs. The figures depend on the fonts installed:
# measure with a desktop's (fonts-dejavu, fonts-noto-core) and CUPS as well.
set -euo pipefail
bin=${1:-build/release}/bench/startup_probe
runs=${RUNS:-21}
platform=${QPA:-offscreen}
dir=$(mktemp -d)
xvfb=
trap '[ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null; rm -rf "$dir"' EXIT
if [ "$platform" = xcb ]; then
  command -v Xvfb >/dev/null || { echo "startup.sh: QPA=xcb needs Xvfb (apt-get install xvfb)" >&2; exit 2; }
  # -displayfd: the server picks a free display and names it when it is ready.
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$dir/display" 2>/dev/null &
  xvfb=$!
  for _ in $(seq 100); do [ -s "$dir/display" ] && break; sleep 0.05; done
  [ -s "$dir/display" ] || { echo "startup.sh: Xvfb did not start" >&2; exit 1; }
  export DISPLAY=:$(cat "$dir/display")
fi
export QT_QPA_PLATFORM=$platform
echo "platform $platform, $(fc-list 2>/dev/null | wc -l) fonts, $runs runs"
cp "$bin" "$dir/"
# A complete configuration, so the start-up asks nothing.
printf 'COM=COM1\r\nSAMPLE_TIME=5\r\nWORK_DIR=%s\r\nAUTO_FILE=YES\r\n' "$dir" > "$dir/calvor.cfg"
declare -A shown whole rss cpu
once() {
  local mode=$1 t0 t1 out
  t0=$(date +%s%N)
  out=$("$dir/startup_probe" "$mode" 2>/dev/null)
  t1=$(date +%s%N)
  shown[$mode]+="$(( ($(awk '/shown_ns/ {print $2}' <<<"$out") - t0) / 1000 )) "
  whole[$mode]+="$(( (t1 - t0) / 1000 )) "
  rss[$mode]+="$(awk '/maxrss_kb/ {print $2}' <<<"$out") "
  cpu[$mode]+="$(awk '/cpu_us/ {print $2}' <<<"$out") "
}
median() { tr ' ' '\n' <<<"$1" | sed '/^$/d' | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
for _ in $(seq "$runs"); do
  once calvor
  once bare
done
for mode in calvor bare; do
  printf '%-8s start-up %6.1f ms   whole run %6.1f ms   start-up CPU %6.1f ms   peak RSS %6.1f MB\n' "$mode" \
    "$(median "${shown[$mode]}" | awk '{ print $1 / 1000 }')" "$(median "${whole[$mode]}" | awk '{ print $1 / 1000 }')" \
    "$(median "${cpu[$mode]}" | awk '{ print $1 / 1000 }')" "$(median "${rss[$mode]}" | awk '{ print $1 / 1024 }')"
done
awk -v c="$(median "${shown[calvor]}")" -v b="$(median "${shown[bare]}")" \
  -v wc="$(median "${whole[calvor]}")" -v wb="$(median "${whole[bare]}")" \
  -v cc="$(median "${cpu[calvor]}")" -v cb="$(median "${cpu[bare]}")" \
  'BEGIN { printf "ratio    start-up %6.2f x       whole run %6.2f x       start-up CPU %6.2f x\n", c / b, wc / wb, cc / cb }'
