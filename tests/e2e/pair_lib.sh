# Helpers for the end-to-end tests over the primary and its synchronous
# standby that ./x test starts (tests/support/pg_server.sh pair): several
# serve processes on one questionnaire, the database in a schema of the
# test's own, and what the respondents were told checked against what the
# new primary holds.
#
# Environment: QX_TEST_PG_PAIR (a libpq connection string naming both
# servers) and QX_TEST_PG_PAIR_DIR (their folder); without them the test
# is skipped.

source "$(dirname "${BASH_SOURCE[0]}")/survey_lib.sh"

if [ -z "${QX_TEST_PG_PAIR:-}" ] || [ -z "${QX_TEST_PG_PAIR_DIR:-}" ]; then
  echo "SKIP: no primary with a standby (QX_TEST_PG_PAIR; ./x test starts one)"
  exit 77
fi
command -v psql >/dev/null || qx_fail "the psql command is not installed"
command -v python3 >/dev/null || qx_fail "python3 is not installed"

PAIR_SERVER="$QX_SOURCE_DIR/tests/support/pg_server.sh"
# A schema of the test's own, new on every run.
PAIR_SCHEMA="t$(date +%s%N | tail -c 10)$$"
PAIR_DB="$QX_TEST_PG_PAIR schema=$PAIR_SCHEMA"
cd "$QXS_DIR" || exit 1
printf ': One ?\n\r\n: Two ?\n\r\n: Three ?\n\r\n: Four ?\n\r\n: Five ?\n\r\n' >S.QUE

# Runs SQL on the primary, in the test's schema; prints its rows.
pair_sql() { PGOPTIONS="-c search_path=$PAIR_SCHEMA" psql -X -q -At "$QX_TEST_PG_PAIR" -c "$1"; }

pair() { bash "$PAIR_SERVER" "$1" "$QX_TEST_PG_PAIR_DIR" "${@:2}"; }

# Starts "qxsurvey serve S.QUE" over the pair as server NAME (its output in
# NAME.out, its log in NAME.log) and waits for its link: PAIR_PORT is its
# port, PAIR_PID its process.
pair_serve() {
  qxs_serve_as "$1" S.QUE --db "$PAIR_DB" --listen 127.0.0.1:0 --db-connections 2 --max-new-per-ip 0 "${@:2}"
  PAIR_PID=$QXS_SERVER
  PAIR_PORT=$QXS_PORT
}

# Ends the server $1 with SIGTERM and waits for it: it must end with 0.
pair_stop_serve() {
  kill -TERM "$1"
  local status=0
  wait "$1" || status=$?
  [ "$status" = 0 ] || qx_fail "serve (PID $1) ended with $status"
}

# Every answer in the file $1 of acknowledged answers is kept; every
# browser's answers are in one response of their own (nothing lost, mixed
# or doubled). At least $2 answers were acknowledged.
pair_expect_kept() {
  local acknowledged=$1 least=$2
  [ "$(wc -l <"$acknowledged")" -ge "$least" ] ||
    qx_fail "only $(wc -l <"$acknowledged") answers acknowledged, wanted $least or more"
  pair_sql "SELECT value FROM answers" | sort >kept
  local missing
  missing=$(sort "$acknowledged" | comm -23 - kept | wc -l)
  [ "$missing" = 0 ] || qx_fail "$missing of $(wc -l <"$acknowledged") acknowledged answers are not kept"
  local browser="split_part(value, '-', 1) || '-' || split_part(value, '-', 2)"
  local mixed doubled
  mixed=$(pair_sql "SELECT response_id FROM answers GROUP BY response_id HAVING count(DISTINCT $browser) <> 1")
  [ -z "$mixed" ] || qx_fail "responses holding the answers of several browsers: $mixed"
  doubled=$(pair_sql "SELECT $browser FROM answers GROUP BY 1 HAVING count(DISTINCT response_id) <> 1")
  [ -z "$doubled" ] || qx_fail "browsers whose answers went into several responses: $doubled"
}
