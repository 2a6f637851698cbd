#!/usr/bin/env bash
# The plant database under load: N = 1, 10 and 100 station uploaders against
# a private PostgreSQL cluster on this machine (scripts/pgcluster.sh; TCP on
# 127.0.0.1 with scram-sha-256, as a station in the plant connects), each
# station writing a record every 200 ms; rows per second, the lag from a
# record's flush to its commit (median, p99) and the bytes per record in the
# database; then the backfill of one file of 1 M records
# (CALVOR_BENCH_BACKFILL sets another count).
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-build/release}/bench/store_bench
pg=$(./scripts/pgcluster.sh start)
dir=$(sed 's/^dir=\([^ ]*\).*/\1/' <<<"$pg")
trap './scripts/pgcluster.sh stop "$dir"' EXIT
port=$(sed 's/.* port=\([0-9]*\).*/\1/' <<<"$pg")
echo "$(nproc) CPUs; PostgreSQL $(/usr/lib/postgresql/15/bin/postgres --version | awk '{print $3}')"
"$bin" "host=$dir/sock port=$port user=calvor_admin dbname=postgres passfile=$dir/admin.pgpass" \
  "host=127.0.0.1 port=$port dbname=postgres sslmode=disable" 1 10 100 --backfill "${CALVOR_BENCH_BACKFILL:-1000000}"
