#!/usr/bin/env bash
# A private PostgreSQL cluster for the plant-database tests and benchmarks.
#
#   pgcluster.sh start [PARENT]   makes and starts a cluster in a new folder
#                                 (under PARENT when given) and prints its
#                                 description, the value for CALVOR_TEST_PG
#   pgcluster.sh stop DIR         stops it (and any cluster made under it)
#                                 and removes the folder
#   pgcluster.sh kill DIR         stops the server at once (-m immediate)
#   pgcluster.sh restart DIR      starts the stopped server again, same port
#
# PostgreSQL refuses to run as root, so as root the server runs as the user
# nobody (uid 65534) in a folder that user owns; the folder lives under the
# temporary folder, never in the checkout, which nobody may not be able to
# enter. The server listens on 127.0.0.1 only, on a free port, and on a
# socket in that folder; it offers TLS with a self-signed certificate for the
# name pg.calvor.test (and 127.0.0.1) and asks every client for a
# scram-sha-256 password. The superuser is calvor_admin; its password is in
# the folder's admin.pgpass. CALVOR_PG_MAX_CONNECTIONS sets max_connections
# (300 unless given; a benchmark of many stations raises it).
set -euo pipefail

bin=/usr/lib/postgresql/15/bin
tls_name=pg.calvor.test
as_user=()
if [ "$(id -u)" -eq 0 ]; then as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups); fi

die() { echo "pgcluster: $*" >&2; exit 1; }

ctl() {  # ctl DIR ARGS...: pg_ctl as the cluster's owner
  local dir=$1; shift
  (cd "$dir" && "${as_user[@]}" "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" "$@")
}

free_port() {
  local used port
  used=$(ss -Htan 2>/dev/null | awk '{print $4}' | sed 's/.*://' | sort -u)
  for _ in $(seq 1 200); do
    port=$((20000 + RANDOM % 40000))
    grep -qx "$port" <<<"$used" || { echo "$port"; return; }
  done
  die "no free port found"
}

start() {
  [ -x "$bin/initdb" ] || die "PostgreSQL 15 is not installed ($bin/initdb is missing); run scripts/install-deps.sh"
  local parent=${1:-${TMPDIR:-/tmp}}
  local dir
  dir=$(mktemp -d "$parent/calvor-pg.XXXXXX")
  chmod 0755 "$dir"
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=$tls_name" \
    -addext "subjectAltName=DNS:$tls_name,IP:127.0.0.1" \
    -keyout "$dir/server.key" -out "$dir/server.crt" >/dev/null 2>&1 || die "openssl could not make a certificate"
  local password
  password=$(openssl rand -hex 16)
  printf '%s\n' "$password" >"$dir/admin.password"
  chmod 0600 "$dir/server.key" "$dir/admin.password"
  if [ "${#as_user[@]}" -gt 0 ]; then chown -R 65534:65534 "$dir"; fi
  "${as_user[@]}" "$bin/initdb" -D "$dir/data" -U calvor_admin --pwfile="$dir/admin.password" \
    --auth=scram-sha-256 -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log" >&2; die "initdb failed"; }
  rm -f "$dir/admin.password"
  mkdir -p "$dir/sock"
  if [ "${#as_user[@]}" -gt 0 ]; then chown 65534:65534 "$dir/sock"; fi
  cat >"$dir/data/pg_hba.conf" <<EOF
local   all all              scram-sha-256
hostssl all all 127.0.0.1/32 scram-sha-256
host    all all 127.0.0.1/32 scram-sha-256
EOF
  local port tries=0
  while :; do
    port=$(free_port)
    cat >"$dir/data/postgresql.auto.conf" <<EOF
listen_addresses = '127.0.0.1'
port = $port
unix_socket_directories = '$dir/sock'
ssl = on
ssl_cert_file = '$dir/server.crt'
ssl_key_file = '$dir/server.key'
password_encryption = 'scram-sha-256'
max_connections = ${CALVOR_PG_MAX_CONNECTIONS:-300}
fsync = on
EOF
    if ctl "$dir" -w -t 60 start >/dev/null 2>&1; then break; fi
    tries=$((tries + 1))
    [ "$tries" -lt 5 ] || { cat "$dir/server.log" >&2; die "the server did not start"; }
  done
  printf '*:%s:*:calvor_admin:%s\n' "$port" "$password" >"$dir/admin.pgpass"
  chmod 0600 "$dir/admin.pgpass"
  printf 'dir=%s host=127.0.0.1 port=%s socket=%s user=calvor_admin passfile=%s sslrootcert=%s tlsname=%s\n' \
    "$dir" "$port" "$dir/sock" "$dir/admin.pgpass" "$dir/server.crt" "$tls_name" | tee "$dir/cluster.conf"
}

stop() {
  local dir=${1:?pgcluster.sh stop DIR}
  [ -d "$dir" ] || return 0
  case $(basename "$dir") in calvor-pg.*) ;; *) die "$dir is not a folder this script made" ;; esac
  local pid
  for pid in $(find "$dir" -name postmaster.pid -path '*/data/postmaster.pid' 2>/dev/null); do
    ctl "$(dirname "$(dirname "$pid")")" -m immediate stop >/dev/null 2>&1 || true
  done
  rm -rf "$dir"
}

case ${1:-} in
  start) start "${2:-}" ;;
  stop) stop "${2:-}" ;;
  kill) ctl "${2:?pgcluster.sh kill DIR}" -w -m immediate stop >/dev/null ;;
  restart) ctl "${2:?pgcluster.sh restart DIR}" -w -t 60 start >/dev/null ;;
  *) echo "usage: pgcluster.sh start [PARENT] | stop DIR | kill DIR | restart DIR" >&2; exit 64 ;;
esac
