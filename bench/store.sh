#!/usr/bin/env bash
# The plant database under load, against a private PostgreSQL cluster on
# this machine (scripts/pgcluster.sh; TCP on 127.0.0.1 with scram-sha-256,
# as a station in the plant connects), its max_connections raised for a
# thousand stations. The server and the stations run on separate pinned
# sets of cores; the load average before and after says what else ran.
#
#   1, 10, 100 and 300 stations recording every 200 ms, 1,000 every second:
#   the lag from a record's flush to its commit (median, p99), the rows a
#   second committed against those offered, the server's CPU and the size
#   of pg_attribute before and after;
#   --store-status at 5,000 and at 5,000,000 heartbeats;
#   the backfill of one file of 1 M records (CALVOR_BENCH_BACKFILL sets
#   another count, 0 none).
#
# It reports and never fails on a figure: the machine may be shared.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-build/release}/bench/store_bench
cores=$(nproc)
half=$((cores / 2))
server_cpus="0-$((half - 1))"
client_cpus="$half-$((cores - 1))"
echo "$cores CPUs: server on $server_cpus, stations on $client_cpus; load average $(cut -d' ' -f1-3 /proc/loadavg)"
pg=$(CALVOR_PG_MAX_CONNECTIONS=1200 taskset -c "$server_cpus" ./scripts/pgcluster.sh start)
dir=$(sed 's/^dir=\([^ ]*\).*/\1/' <<<"$pg")
trap './scripts/pgcluster.sh stop "$dir"' EXIT
port=$(sed 's/.* port=\([0-9]*\).*/\1/' <<<"$pg")
postmaster=$(head -1 "$dir/data/postmaster.pid")
echo "PostgreSQL $(/usr/lib/postgresql/15/bin/postgres --version | awk '{print $3}'), max_connections 1200"
ulimit -n "$(ulimit -Hn)"  # a thousand uploaders hold three descriptors each
taskset -c "$client_cpus" "$bin" \
  "host=$dir/sock port=$port user=calvor_admin dbname=postgres passfile=$dir/admin.pgpass" \
  "host=127.0.0.1 port=$port dbname=postgres sslmode=disable" --server-pid "$postmaster" \
  --stations 1 --every 200 --seconds 10 \
  --stations 10 --every 200 --seconds 10 \
  --stations 100 --every 200 --seconds 10 \
  --stations 300 --every 200 --seconds 30 \
  --stations 1000 --every 1000 --seconds 60 \
  --heartbeats --backfill "${CALVOR_BENCH_BACKFILL:-1000000}"
echo "load average $(cut -d' ' -f1-3 /proc/loadavg)"
