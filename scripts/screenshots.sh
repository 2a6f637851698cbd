#!/usr/bin/env bash
# Takes the screenshots of the operator's guide from the real program: a run
# against the simulated controller (main window) and a data file of a whole
# pasteurization batch (chart window), on a bare Xvfb server.
#   ./scripts/screenshots.sh [output folder]      (default docs/screenshots)
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-docs/screenshots}")

for tool in Xvfb xdotool import; do
  command -v "$tool" >/dev/null || { echo "screenshots.sh: $tool is missing; run ./scripts/install-deps.sh" >&2; exit 1; }
done

cmake --preset release >/dev/null
cmake --build --preset release --target calvor calvor-sim -j4

work=$(mktemp -d)
xvfb_pid=
sim_pid=
app_pid=
cleanup() {
  for pid in "$app_pid" "$sim_pid" "$xvfb_pid"; do
    if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
  done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A copy of the program in a writable folder, so that calvor.cfg and
# calvor.ports beside it are the ones it reads.
mkdir -p "$work/bin" "$work/data" "$work/home/runtime"
chmod 700 "$work/home/runtime"
cp build/release/calvor "$work/bin/"
printf 'COM=COM1\r\nSAMPLE_TIME=1\r\nWORK_DIR=%s\r\nAUTO_FILE=YES\r\n' "$work/data" >"$work/bin/calvor.cfg"
# A product with a one-minute hold, and Link lost after 3 s without an answer.
printf 'PLANT=Hillside Dairy\r\nRECORDER=VAT-2\r\nPRODUCT=73.0;60;Vat milk\r\n' >"$work/bin/calvor.plant"
printf 'ALARM_COMMAND=\r\nLINK_LOST_DELAY=3\r\n' >"$work/bin/calvor.alarms"

# One batch as a controller drives it: heating from 20 to 75 degrees in 35
# minutes, holding for 40 with the regulator's ripple, cooling to 20 in 30,
# one record every 10 seconds, from 07:12:30 on.
batch=$work/data/batch.dat
awk 'BEGIN {
  srand(1997); t = 7 * 3600 + 12 * 60 + 30
  for (i = 0; i < 6 * 105; ++i) {
    m = i / 6
    if (m < 35) v = 20 + 55 * (m / 35) ^ 1.3
    else if (m < 75) v = 75 + 0.4 * sin(m * 1.7)
    else v = 20 + 55 * exp(-(m - 75) / 9)
    v += (rand() - 0.5) * 0.3
    printf "%02d %02d %02d%10.1f\r\n", int(t / 3600) % 24, int(t / 60) % 60, t % 60, v
    t += 10
  }
}' >"$batch"

# A bare X server: no window manager, so the windows are captured as the
# program draws them, without frames.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "screenshots.sh: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
DISPLAY=":$(head -n1 "$work/display")"
export DISPLAY

# The controller sits at the end of its heating, near the holding
# temperature; from its 30th poll it falls silent for 20 polls.
build/release/tools/calvor-sim --ports-file "$work/bin/calvor.ports" --start 72 --rate 0.4 --seed 7 \
  --silent-from 30 --silent-count 20 --exit-after-seconds 120 >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
for _ in $(seq 50); do [ -s "$work/bin/calvor.ports" ] && break; sleep 0.1; done
[ -s "$work/bin/calvor.ports" ] || { echo "screenshots.sh: calvor-sim did not start" >&2; cat "$work/sim.err" >&2; exit 1; }

env HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_RUNTIME_DIR="$work/home/runtime" \
  LC_ALL=C.UTF-8 QT_QPA_PLATFORM=xcb "$work/bin/calvor" >"$work/calvor.log" 2>&1 &
app_pid=$!

window() {  # window id of the visible window whose title matches $1
  timeout 10 xdotool search --sync --onlyvisible --name "$1" | head -n1
}
main=$(window '^Calvor$') || { echo "screenshots.sh: no main window" >&2; cat "$work/calvor.log" >&2; exit 1; }
sleep 1
xdotool windowfocus --sync "$main"
xdotool key alt+s
sleep 8

mkdir -p "$out"
import -window "$main" "$out/main-window.png"
echo "Wrote $out/main-window.png"

# The batch names the product: the status line shows the hold as the record
# judges it; then the silent controller raises Hold lost and Link lost.
xdotool windowfocus --sync "$main"
xdotool key alt+b
batchdlg=$(window '^Batch Details$') || { echo "screenshots.sh: no batch dialog" >&2; exit 1; }
sleep 1
xdotool windowfocus --sync "$batchdlg"
xdotool key Down
xdotool key alt+k
sleep 7
import -window "$main" "$out/main-window-hold.png"
echo "Wrote $out/main-window-hold.png"
sleep 20
import -window "$main" "$out/main-window-alarm.png"
echo "Wrote $out/main-window-alarm.png"

xdotool windowfocus --sync "$main"
xdotool key alt+g
dialog=$(window '^Open Graphics$') || { echo "screenshots.sh: no file dialog" >&2; exit 1; }
sleep 1
xdotool windowfocus --sync "$dialog"
xdotool type --delay 20 "$batch"
xdotool key Return
chart=$(window '^Graphics - ') || { echo "screenshots.sh: no chart window" >&2; cat "$work/calvor.log" >&2; exit 1; }
sleep 1
import -window "$chart" "$out/chart-window.png"
echo "Wrote $out/chart-window.png"

if [ -s "$work/calvor.log" ]; then
  echo "calvor printed:"
  sed 's/^/  /' "$work/calvor.log"
fi
