#!/usr/bin/env bash
# Takes the screenshots of the windows as an operator meets them on a
# desktop: under Xvfb with a window manager (openbox), at QT_SCALE_FACTOR 1
# and 2, each window with its frame: the main window during a run whose
# product has a 64-character name, the Options dialog, each page of the
# Station settings, and the main and chart windows under a dark palette.
#   ./scripts/screenshots-desktop.sh [output folder]   (default docs/screenshots)
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-docs/screenshots}")

me=screenshots-desktop.sh
. scripts/x11-desktop.sh

# The product's name is as long as a name may be (64 characters), with
# letters beyond ASCII, as a dairy's order names its customer.
product='Vollmilch 3,5 % für Großabnehmer, Lieferung Nord-West, Tank 12 x'
mkdir -p "$out"
# A dark desktop's palette on the chart window: light text on dark, as a
# dark theme gives it (the chart itself must stay black on white).
printf '%s\n' 'TGraphic, TGraphic QMenuBar, TGraphic QStatusBar, QWidget#chartArea { color: #e8e8e8; background-color: #2b2b2b; }' \
  'TGraphic QMenuBar::item:selected { background-color: #505050; }' >"$work/dark.qss"

run_at() {  # scale, suffix, extra arguments for the program
  local scale=$1 suffix=$2
  shift 2
  local home="$work/home$suffix"
  rm -rf "$home"
  mkdir -p "$home/bin" "$home/data" "$home/runtime"
  chmod 700 "$home/runtime"
  cp build/release/calvor "$home/bin/"
  printf 'COM=COM1\r\nSAMPLE_TIME=1\r\nWORK_DIR=%s\r\nAUTO_FILE=YES\r\n' "$home/data" >"$home/bin/calvor.cfg"
  printf 'PLANT=Hillside Dairy\r\nRECORDER=VAT-2\r\nPRODUCT=73.0;60;%s\r\nPRODUCT=63.0;1800;Vat milk\r\n' "$product" \
    >"$home/bin/calvor.plant"
  printf 'ALARM_COMMAND=\r\nLINK_LOST_DELAY=10\r\n' >"$home/bin/calvor.alarms"
  # A batch as a controller drives it: heating, holding, cooling.
  awk 'BEGIN { srand(1997); t = 7 * 3600 + 12 * 60 + 30
    for (i = 0; i < 6 * 105; ++i) { m = i / 6
      if (m < 35) v = 20 + 55 * (m / 35) ^ 1.3; else if (m < 75) v = 75 + 0.4 * sin(m * 1.7); else v = 20 + 55 * exp(-(m - 75) / 9)
      v += (rand() - 0.5) * 0.3
      printf "%02d %02d %02d%10.1f\r\n", int(t / 3600) % 24, int(t / 60) % 60, t % 60, v; t += 10 } }' >"$home/data/batch.dat"
  build/release/tools/calvor-sim --ports-file "$home/bin/calvor.ports" --start 74 --rate 0.05 --seed 3 \
    --exit-after-seconds 90 >"$home/sim.out" 2>"$home/sim.err" &
  sim=$!
  pids+=($sim)
  for _ in $(seq 50); do [ -s "$home/bin/calvor.ports" ] && break; sleep 0.1; done
  env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_STATE_HOME="$home/.state" XDG_RUNTIME_DIR="$home/runtime" \
    LC_ALL=C.UTF-8 QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR="$scale" "$home/bin/calvor" "$@" >"$home/calvor.log" 2>&1 &
  app=$!
  pids+=($app)
  main=$(window '^Calvor$') || { echo "screenshots-desktop.sh: no main window" >&2; cat "$home/calvor.log" >&2; exit 1; }
  sleep 1
}
stop_app() {
  kill "$app" "$sim" 2>/dev/null || true
  wait "$app" "$sim" 2>/dev/null || true
}

for scale in 1 2; do
  suffix="-scale$scale"
  run_at "$scale" "$suffix"
  xdotool windowactivate --sync "$main"
  # The options and the Station settings, before a run (Options is off during one).
  xdotool key alt+o
  options=$(window '^Options$')
  sleep 1
  shot "$options" "options$suffix.png"
  xdotool key alt+i
  station=$(window '^Station settings$')
  sleep 1
  shot "$station" "station-settings-record$suffix.png"
  xdotool key alt+a
  sleep 0.5
  shot "$station" "station-settings-alarms$suffix.png"
  xdotool key alt+b
  sleep 0.5
  shot "$station" "station-settings-database$suffix.png"
  xdotool key Escape
  sleep 0.5
  xdotool key Escape
  sleep 0.5
  # A run whose batch names the long product: the line keeps the held time.
  xdotool windowactivate --sync "$main"
  xdotool key alt+s
  sleep 4
  xdotool key alt+b
  batch=$(window '^Batch Details$')
  sleep 1
  xdotool windowactivate --sync "$batch"
  xdotool key Down
  xdotool key alt+k
  sleep 5
  xdotool windowactivate --sync "$main"
  sleep 1
  shot "$main" "main-window-long-product$suffix.png"
  stop_app

  # A dark palette: the chart keeps its black texts on white. Opened as the
  # desktop opens a data file, and on the screen whatever the scale.
  run_at "$scale" "-dark$suffix" -stylesheet "$work/dark.qss" "$work/home-dark$suffix/data/batch.dat"
  chart=$(window '^Graphics - ') || { echo "screenshots-desktop.sh: no chart window" >&2; exit 1; }
  xdotool windowactivate --sync "$chart"
  sleep 2
  shot "$chart" "dark-chart-window$suffix.png"
  # The whole screen at scale 2: the chart window lies on it.
  if [ "$scale" = 2 ]; then
    import -window root "$out/screen-chart$suffix.png"
    echo "Wrote $out/screen-chart$suffix.png"
  fi
  stop_app
done
