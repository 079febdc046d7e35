#!/usr/bin/env bash
# The respondents benchmark (bench_survey_ask_pg.py) against PostgreSQL: starts
# a private server (tests/support/pg_server.sh: a Unix socket in a temporary
# folder, nothing on the network), made as durable as a real one (fsync,
# synchronous commits, full page writes) and with room for every
# respondent's connection, runs the benchmark with its database there, and
# stops the server on every way out.
#
#   bench/bench_survey_ask_pg.sh [path/to/qxsurvey] [-n N ...] [--timeout SECONDS]
#
# Arguments go to bench_survey_ask.py. Run by hand on an optimised build.
# Each respondent holds one connection: the server allows 250.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
server=$here/../tests/support/pg_server.sh

dir=$(mktemp -d "${TMPDIR:-/tmp}/qx-pg-bench.XXXXXX")
trap 'bash "$server" stop "$dir"' EXIT
eval "$(bash "$server" start "$dir")"
psql -q -X -v ON_ERROR_STOP=1 "$QX_TEST_PG" <<'SQL'
ALTER SYSTEM SET fsync = on;
ALTER SYSTEM SET synchronous_commit = on;
ALTER SYSTEM SET full_page_writes = on;
ALTER SYSTEM SET max_connections = 250;
SQL
bash "$server" halt "$dir"
bash "$server" resume "$dir"
echo "PostgreSQL $(psql -X -At "$QX_TEST_PG" -c 'SHOW server_version'): fsync $(psql -X -At "$QX_TEST_PG" -c 'SHOW fsync'), synchronous_commit $(psql -X -At "$QX_TEST_PG" -c 'SHOW synchronous_commit'), max_connections $(psql -X -At "$QX_TEST_PG" -c 'SHOW max_connections')"

export QX_BENCH_PG="postgresql:///$PGDATABASE?host=$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1], safe=""))' "$PGHOST")&port=$PGPORT&user=$PGUSER"
python3 "$here/bench_survey_ask_pg.py" "$@"
