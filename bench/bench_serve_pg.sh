#!/usr/bin/env bash
# Several serve processes over one PostgreSQL server: answers per second at
# full speed for 1, 2 and 4 processes (bench_serve_load --servers N, 1,000
# respondents), the 99th percentile of an answer's request when paced (each
# page read 0.4 s: about 2,000 answers a second), and beside them the
# server's own commit floors of the same run (pgbench, one client and
# eight, a commit of one row each). The server is a private one
# (tests/support/pg_server.sh: a Unix socket in a temporary folder, nothing
# on the network) as durable as a real one (fsync, synchronous commits,
# full page writes), stopped on every way out. Every run is in a schema of
# its own and checked by bench_serve_load: nothing lost, nothing mixed.
#
#   bench/bench_serve_pg.sh BUILD [ROUNDS]
#
# BUILD: a build folder with qxsurvey and bench_serve_load (bench/README.md);
# ROUNDS: how many times the whole set runs, interleaved (default 1).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
server=$here/../tests/support/pg_server.sh
build=$(cd "${1:?usage: bench_serve_pg.sh BUILD [ROUNDS]}" && pwd)
rounds=${2:-1}

dir=$(mktemp -d "${TMPDIR:-/tmp}/qx-pg-serve.XXXXXX")
trap 'bash "$server" stop "$dir"' EXIT
eval "$(bash "$server" start "$dir")"
bash "$server" durable "$dir" 300 256MB
echo "machine load: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"

host=$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1], safe=""))' "$PGHOST")
url="postgresql:///$PGDATABASE?host=$host&port=$PGPORT&user=$PGUSER"

# The commit floor: transactions of one inserted row each, per second.
psql -q -X -v ON_ERROR_STOP=1 "$QX_TEST_PG" -c 'CREATE TABLE floor_rows (n bigint)'
printf 'INSERT INTO floor_rows VALUES (1);\n' >"$dir/floor.sql"
floor() {
  pgbench -n -f "$dir/floor.sql" -c "$1" -j "$1" -T 10 -h "$PGHOST" -p "$PGPORT" -U "$PGUSER" "$PGDATABASE" 2>/dev/null |
    sed -n 's/^tps = \([0-9.]*\).*/\1/p' | cut -d. -f1
}

run=0
serve() {
  run=$((run + 1))
  local out
  out=$("$build/bench_serve_load" "$build/qxsurvey" --sessions 1000 --db "$url&schema=run$run" "$@" 2>&1) || {
    echo "FAILED: bench_serve_load $*"
    echo "$out"
    return 1
  }
  local rate p99 lost
  rate=$(sed -n 's/^answers committed .*(\([0-9]*\)\/s)$/\1/p' <<<"$out")
  p99=$(sed -n 's/^answer requests .*p99 \([0-9.]*\) ms.*/\1/p' <<<"$out")
  lost=$(sed -n 's/^responses complete  \(.*\)$/\1/p' <<<"$out")
  printf '%-28s %7s answers/s  p99 %7s ms  (%s)\n' "$*" "$rate" "$p99" "$lost"
}

for round in $(seq "$rounds"); do
  echo "--- round $round"
  echo "commit floor, 1 client:  $(floor 1)/s"
  echo "commit floor, 8 clients: $(floor 8)/s"
  serve --servers 1
  serve --servers 2
  serve --servers 4
  serve --servers 1 --think 400
  serve --servers 2 --think 400
done
