#!/usr/bin/env bash
# Takes the screenshots of the operator's guide's Modbus section from the
# real program against `calvor-sim --protocol modbus-rtu`, under Xvfb with a
# window manager (openbox): the Station settings' Controller page (at
# QT_SCALE_FACTOR 1 and 2), a Test connection and a register scan.
#   ./scripts/screenshots-modbus.sh [output folder]   (default docs/screenshots)
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-docs/screenshots}")

me=screenshots-modbus.sh
. scripts/x11-desktop.sh
mkdir -p "$out"

# The recorder of the guide's second example: channel 1 as a FLOAT32, low
# word first, in input registers 1000 and 1001 of slave 1 at 9600 8E1.
run_at() {  # scale, suffix
  local scale=$1 suffix=$2
  home="$work/home$suffix"
  rm -rf "$home"
  mkdir -p "$home/bin" "$home/data" "$home/runtime"
  chmod 700 "$home/runtime"
  cp build/release/calvor "$home/bin/"
  printf 'COM=COM1\r\nSAMPLE_TIME=5\r\nWORK_DIR=%s\r\nAUTO_FILE=YES\r\n' "$home/data" >"$home/bin/calvor.cfg"
  printf '# Vat 2: the recorder, channel 1 (its manual: 31001, float, low word first)\r\nPROTOCOL=MODBUS-RTU\r\n' \
    >"$home/bin/calvor.controller"
  printf 'FUNCTION=4\r\nREGISTER=1000\r\nTYPE=FLOAT32\r\nWORD_ORDER=CDAB\r\nRESPONSE_TIMEOUT_MS=250\r\n' \
    >>"$home/bin/calvor.controller"
  build/release/tools/calvor-sim --ports-file "$home/bin/calvor.ports" --start 72 --rate 0.02 --seed 5 \
    --protocol modbus-rtu --function 4 --register 1000 --type FLOAT32 --word-order CDAB \
    --exit-after-seconds 120 >"$home/sim.out" 2>"$home/sim.err" &
  sim=$!
  pids+=($sim)
  for _ in $(seq 50); do [ -s "$home/bin/calvor.ports" ] && break; sleep 0.1; done
  [ -s "$home/bin/calvor.ports" ] || { echo "screenshots-modbus.sh: calvor-sim did not start" >&2; cat "$home/sim.err" >&2; exit 1; }
  env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_STATE_HOME="$home/.state" XDG_RUNTIME_DIR="$home/runtime" \
    LC_ALL=C.UTF-8 QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR="$scale" "$home/bin/calvor" >"$home/calvor.log" 2>&1 &
  app=$!
  pids+=($app)
  main=$(window '^Calvor$') || { echo "screenshots-modbus.sh: no main window" >&2; cat "$home/calvor.log" >&2; exit 1; }
  sleep 1
  xdotool windowactivate --sync "$main"
  xdotool key alt+o
  window '^Options$' >/dev/null
  sleep 1
  xdotool key alt+i
  station=$(window '^Station settings$')
  sleep 1
  xdotool key alt+o
  sleep 0.5
}
stop_app() {
  kill "$app" "$sim" 2>/dev/null || true
  wait "$app" "$sim" 2>/dev/null || true
}

run_at 2 -scale2
shot "$station" "station-settings-controller-scale2.png"
stop_app

run_at 1 -scale1
shot "$station" "station-settings-controller-scale1.png"
# Test connection: three requests, each shown as it is answered.
xdotool key alt+e
test=$(window '^Test connection$')
sleep 4
shot "$test" "modbus-test-connection.png"
xdotool key Escape
sleep 0.5
# A scan around the register: the simulator holds 998 to 1003 only, so the
# blocks that reach beyond are read again register by register.
xdotool windowactivate --sync "$station"
xdotool key alt+i
scan=$(window '^Register scan$')
sleep 1
xdotool key alt+f ctrl+a
xdotool type --delay 20 "992"
xdotool key alt+c ctrl+a
xdotool type --delay 20 "16"
xdotool key alt+s
sleep 4
# The float at 1000, low word first: the cell the guide points at.
xdotool key Tab Tab Tab Tab Tab Tab Tab Tab
xdotool key Down Down Down Down Down Down Down Down Right Right Right Right Right Right
shot "$scan" "modbus-register-scan.png"
xdotool key Escape
sleep 0.5
stop_app

for f in "$home/calvor.log" "$home/sim.err"; do
  if [ -s "$f" ]; then
    echo "$(basename "$f"):"
    sed 's/^/  /' "$f"
  fi
done
