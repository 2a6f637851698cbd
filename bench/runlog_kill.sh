#!/usr/bin/env bash
# A thousand SIGKILLs of a real run against calvor-sim at random moments (up
# to 2.5 s after its start), four at a time: whether a record the program
# reported as written went missing, and what Verify says of each data file
# and log as the kill left them and after the next start sealed them on.
# CALVOR_KILLS and CALVOR_KILL_JOBS change the count and the parallel runs.
set -euo pipefail
build=${1:-build/release}
"$build/bench/runlog_kill" "$build/tools/calvor-sim" "$build/tests/faults/faults_run_driver" \
  "${CALVOR_KILLS:-1000}" "${CALVOR_KILL_JOBS:-4}"
