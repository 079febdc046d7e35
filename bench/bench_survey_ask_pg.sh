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
bash "$server" durable "$dir" 250

export QX_BENCH_PG="postgresql:///$PGDATABASE?host=$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1], safe=""))' "$PGHOST")&port=$PGPORT&user=$PGUSER"
python3 "$here/bench_survey_ask_pg.py" "$@"
