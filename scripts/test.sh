#!/usr/bin/env bash
# Installs what is missing, builds Calvor and runs the whole test suite: the
# release build, the same suite built with AddressSanitizer and
# UndefinedBehaviorSanitizer, the same suite again with ThreadSanitizer (the
# flushers of the data file and the run log are background threads), and a
# short run of every fuzz target. Every build turns warnings into errors
# (CALVOR_WERROR), so a new warning fails the suite.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
jobs=$(nproc)

# One private PostgreSQL cluster for the plant-database tests of every build;
# it is stopped and removed however the script ends. With it set, a database
# test that cannot reach it fails instead of skipping.
pg=$(./scripts/pgcluster.sh start)
pg_dir=$(sed 's/^dir=\([^ ]*\).*/\1/' <<<"$pg")
trap './scripts/pgcluster.sh stop "$pg_dir"' EXIT
export CALVOR_TEST_PG=$pg CALVOR_TEST_PG_REQUIRED=1

echo "== release build and tests"
cmake --preset release -DCALVOR_WERROR=ON >/dev/null
cmake --build --preset release -j "$jobs"
ctest --preset release -j "$jobs"
# The Modbus RTU tests need libmodbus, the independent other end: a suite
# that could not build them is no pass.
if ! grep -q '^CALVOR_MODBUS_TESTS:INTERNAL=1$' build/release/CMakeCache.txt; then
  echo "test: the Modbus RTU tests were skipped (libmodbus-dev is missing): FAILED"
  exit 1
fi

echo "== sanitizer build and tests"
cmake --preset debug -DCALVOR_WERROR=ON >/dev/null
cmake --build --preset debug -j "$jobs"
ctest --preset debug -j "$jobs"

echo "== thread sanitizer build and tests"
cmake --preset tsan -DCALVOR_WERROR=ON >/dev/null
cmake --build --preset tsan -j "$jobs"
ctest --preset tsan -j "$jobs"

echo "== fuzzing"
CALVOR_WERROR=ON ./scripts/fuzz.sh "${CALVOR_FUZZ_SECONDS:-15}"
