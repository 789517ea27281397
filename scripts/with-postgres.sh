#!/usr/bin/env bash
# Runs a command beside a throwaway PostgreSQL 15 cluster: initdb in a temporary folder,
# the server on a unix socket in that folder (no TCP port), run as "nobody" when this
# script runs as root (the server refuses root), and everything removed afterwards.
# The command finds the server in MORVEX_TEST_POSTGRES, a libpq URL of its "postgres"
# database (user "morvex", no password); the service tests make one database per
# service process there.
#
#   scripts/with-postgres.sh ctest --test-dir build
set -euo pipefail

bin=${MORVEX_PG_BIN:-/usr/lib/postgresql/15/bin}
if [[ ! -x $bin/initdb ]]; then
  echo "with-postgres: no PostgreSQL 15 server in $bin (Debian: apt-get install postgresql-15)" >&2
  exit 1
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/morvex-pg-XXXXXX")
chmod 755 "$dir"
as=()
if [[ $(id -u) -eq 0 ]]; then
  chown nobody "$dir"
  as=(runuser -u nobody --)
fi

cleanup() {
  "${as[@]}" "$bin/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if ! "${as[@]}" "$bin/initdb" -D "$dir/data" -U morvex --auth=trust --no-locale -E UTF8 \
  >"$dir/initdb.log" 2>&1; then
  cat "$dir/initdb.log" >&2
  exit 1
fi
# Durability is not worth the time for a cluster that is thrown away.
if ! "${as[@]}" "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 30 \
  -o "-c listen_addresses='' -k $dir -c max_connections=200 -c fsync=off -c synchronous_commit=off -c full_page_writes=off" \
  start >/dev/null; then
  cat "$dir/server.log" >&2
  exit 1
fi

export MORVEX_TEST_POSTGRES="postgresql://morvex@/postgres?host=$dir"
status=0
"$@" || status=$?
exit "$status"
