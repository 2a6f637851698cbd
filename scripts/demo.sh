#!/usr/bin/env bash
# Installs what is missing, builds Calvor and runs it against the simulated
# controller on a pseudo-terminal (COM1 points at it through calvor.ports).
# Arguments go to calvor-sim (for a Modbus RTU slave: --protocol modbus-rtu
# and its options, with a calvor.controller beside calvor.cfg; see README).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target calvor calvor-sim

bin=build/release
if [ ! -f "$bin/calvor.cfg" ]; then
  mkdir -p "$HOME/calvor-data"
  printf 'COM=COM1\r\nSAMPLE_TIME=5\r\nWORK_DIR=%s\r\nAUTO_FILE=YES\r\n' "$HOME/calvor-data" > "$bin/calvor.cfg"
fi

"$bin/tools/calvor-sim" --ports-file "$bin/calvor.ports" --log "$bin/sim.log" "$@" >"$bin/sim.out" &
sim=$!
trap 'kill $sim 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -s "$bin/sim.out" ] && break; sleep 0.1; done
echo "Simulated controller on $(head -n1 "$bin/sim.out"); data files go to the WORK_DIR of $bin/calvor.cfg"
"$bin/calvor"
