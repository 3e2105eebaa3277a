#!/bin/sh
# A throwaway PostgreSQL cluster for the record store's tests, on a socket in
# a private temporary folder (no TCP port): `start URLFILE` writes the URL
# of its `postgres` database to URLFILE, or a line "skip: WHY" when this
# machine has no server binaries; `stop URLFILE` stops it and removes it.
# As root the cluster runs as the postgres user, since PostgreSQL refuses
# to run as root.
set -eu
action=$1
urlfile=$2
bindir=${OMRA_PG_BINDIR:-}
if [ -z "$bindir" ]; then
  for d in /usr/lib/postgresql/*/bin; do
    [ -x "$d/initdb" ] && bindir=$d
  done
fi

run() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

case $action in
start)
  if [ -z "$bindir" ] || [ ! -x "$bindir/initdb" ]; then
    echo "skip: no PostgreSQL server binaries (Debian: apt-get install postgresql)" >"$urlfile"
    exit 0
  fi
  if [ "$(id -u)" -eq 0 ] && ! id postgres >/dev/null 2>&1; then
    echo "skip: running as root and there is no postgres user to run the server as" >"$urlfile"
    exit 0
  fi
  dir=$(mktemp -d /tmp/omra-pg.XXXXXX)
  [ "$(id -u)" -eq 0 ] && chown postgres "$dir"
  run "$bindir/initdb" -D "$dir/data" -U omra --auth=trust --no-sync -E UTF8 --locale=C >"$dir/initdb.log" 2>&1 || {
    cat "$dir/initdb.log" >&2; exit 1; }
  run "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
    -o "-k $dir -c listen_addresses= -c fsync=off -c max_connections=100" start >/dev/null || {
    cat "$dir/server.log" >&2; exit 1; }
  echo "postgresql:///postgres?host=$dir&user=omra" >"$urlfile"
  echo "$dir" >"$urlfile.dir"
  ;;
stop)
  if [ -f "$urlfile.dir" ]; then
    dir=$(cat "$urlfile.dir")
    run "$bindir/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
    rm -rf "$dir" "$urlfile.dir"
  fi
  rm -f "$urlfile"
  ;;
*)
  echo "usage: $0 start|stop URLFILE" >&2
  exit 2
  ;;
esac
