#!/usr/bin/env bash
# Takes the screenshot of the chart window's tools from the real program, as
# an operator meets it on a desktop (Xvfb with openbox, each window with its
# frame): a run against the simulated controller with a product, a lost link
# and the hold met, charted from its own data file and run log, zoomed with
# the mouse wheel, with the legend of its marks.
#   ./scripts/screenshots-chart.sh [output folder]      (default docs/screenshots)
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-docs/screenshots}")

me=screenshots-chart.sh
. scripts/x11-desktop.sh

mkdir -p "$work/bin" "$work/data" "$work/home/runtime"
chmod 700 "$work/home/runtime"
cp build/release/calvor "$work/bin/"
printf 'COM=COM1\r\nSAMPLE_TIME=2\r\nWORK_DIR=%s\r\nAUTO_FILE=YES\r\n' "$work/data" >"$work/bin/calvor.cfg"
# A product with a half-minute hold, and Link lost after 3 s without an answer.
printf 'PLANT=Hillside Dairy\r\nRECORDER=VAT-2\r\nPRODUCT=73.0;30;Vat milk\r\n' >"$work/bin/calvor.plant"
printf 'ALARM_COMMAND=\r\nLINK_LOST_DELAY=3\r\n' >"$work/bin/calvor.alarms"

# Near the holding temperature, rising; silent for 12 polls from the 40th.
build/release/tools/calvor-sim --ports-file "$work/bin/calvor.ports" --start 72 --rate 0.1 --seed 7 \
  --silent-from 40 --silent-count 12 --exit-after-seconds 200 >"$work/sim.out" 2>"$work/sim.err" &
pids+=($!)
for _ in $(seq 50); do [ -s "$work/bin/calvor.ports" ] && break; sleep 0.1; done
[ -s "$work/bin/calvor.ports" ] || { echo "screenshots-chart.sh: calvor-sim did not start" >&2; exit 1; }

env HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_STATE_HOME="$work/home/.local/state" \
  XDG_RUNTIME_DIR="$work/home/runtime" LC_ALL=C.UTF-8 QT_QPA_PLATFORM=xcb "$work/bin/calvor" >"$work/calvor.log" 2>&1 &
pids+=($!)

mkdir -p "$out"
main=$(window '^Calvor$') || { echo "screenshots-chart.sh: no main window" >&2; cat "$work/calvor.log" >&2; exit 1; }
sleep 1
xdotool windowfocus --sync "$main"
xdotool key alt+s
sleep 6
# The batch names the product (the first of the list).
xdotool windowfocus --sync "$main"
xdotool key alt+b
batchdlg=$(window '^Batch Details$') || { echo "screenshots-chart.sh: no batch dialog" >&2; exit 1; }
sleep 1
xdotool windowfocus --sync "$batchdlg"
xdotool key Down
xdotool key alt+k
# The link goes, comes back, and the hold is met.
sleep "${CALVOR_SHOT_WAIT:-110}"

# Graphics on the run's own file.
run_file=$(ls "$work"/data/*.dat | head -n1)
xdotool windowfocus --sync "$main"
xdotool key alt+g
dialog=$(window '^Open Graphics$') || { echo "screenshots-chart.sh: no file dialog" >&2; exit 1; }
sleep 1
xdotool windowfocus --sync "$dialog"
xdotool key ctrl+a
xdotool type --delay 20 "$run_file"
xdotool key Return
chart=$(window '^Graphics - ') || {
  echo "screenshots-chart.sh: no chart window" >&2
  import -window root "$out/screenshots-chart-failed.png" || true
  cat "$work/calvor.log" >&2
  exit 1
}
sleep 1
xdotool windowsize --sync "$chart" 900 520
xdotool windowfocus --sync "$chart"
sleep 1
# Where the run lies on the whole file's axis (from the half hour before its
# first record to the half hour after its last) and so in the frame, whose
# sides this window size puts about 82 pixels from the left and 40 from the
# right: the wheel there, ten notches closer, then Ctrl+wheel at 75 degrees.
first=$(head -n1 "$run_file" | awk '{ print $1 * 3600 + $2 * 60 + $3 }')
last=$(tail -n1 "$run_file" | awk '{ print $1 * 3600 + $2 * 60 + $3 }')
start=$((first / 1800 * 1800))
end=$((last / 1800 * 1800 + 1800))
eval "$(xdotool getwindowgeometry --shell "$chart")"
x=$((82 + ((first + last) / 2 - start) * (WIDTH - 122) / (end - start)))
xdotool mousemove --window "$chart" "$x" $((HEIGHT / 3))
for _ in $(seq 10); do xdotool click 4; sleep 0.2; done
xdotool keydown ctrl
for _ in 1 2 3; do xdotool click 4; sleep 0.2; done
xdotool keyup ctrl
xdotool mousemove --window "$chart" 5 5
sleep 1
shot "$chart" chart-window-zoomed.png

if [ -s "$work/calvor.log" ]; then
  echo "calvor printed:"
  sed 's/^/  /' "$work/calvor.log"
fi
