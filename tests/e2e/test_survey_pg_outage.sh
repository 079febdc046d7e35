# A respondent's session against a PostgreSQL server that goes away after
# the first answer and comes back two answers later: the foot line says so,
# the respondent goes on, and every answer ends up on the server, once.
# The test runs a private server of its own (it stops it), stopped at the
# end whatever happens.

source "$(dirname "$0")/survey_lib.sh"

server="$QX_SOURCE_DIR/tests/support/pg_server.sh"
if ! bash "$server" bindir >/dev/null 2>&1; then
  echo "SKIP: PostgreSQL is not installed (Debian: postgresql)"
  exit 77
fi
command -v psql >/dev/null || qx_fail "the psql command is not installed"
pg_dir=$(mktemp -d)
trap 'bash "$server" stop "$pg_dir"; qx_cleanup' EXIT
env=$(bash "$server" start "$pg_dir") || qx_fail "the private server did not start"
eval "$env"
host=$(printf '%s' "$PGHOST" | od -An -tx1 | tr -d ' \n' | sed 's/../%&/g')
url="postgresql:///$PGDATABASE?host=$host&port=$PGPORT&user=$PGUSER&schema=outage"
pg_sql() { PGOPTIONS="-c search_path=outage" psql -X -q -At "$QX_TEST_PG" -c "$1"; }

qxs_write_questionnaire
qxs_start --db "$url" --respondent "front end 2"
qx_wait_for "Do you have a cat?" 4
qx_keys y Enter
qx_wait_for "Question 2 of 5" 2

bash "$server" halt "$pg_dir" || qx_fail "the server did not stop"
qx_type "5551234567"
qx_wait_for "The answer server is away" 25
qx_wait_for "Question 3 of 5" 2
# The notice stays in view on the next screens.
qx_wait_for "The answer server is away" 25
qx_type "Tom"
qx_keys Enter
qx_wait_for "Question 4 of 5" 2
bash "$server" resume "$pg_dir" || qx_fail "the server did not start again"
# The pause before the next try has grown to at most 0.5 s by now.
sleep 1
qx_keys Enter
qx_wait_for "Question 5 of 5" 2
# The answer after the server's return took the held ones there with it.
qx_wait_for "The answer server is back" 25
qx_type "123126"
qx_wait_for "Thank you. Your answers are kept."
status=$(qx_status)
[ "$status" = 0 ] || qx_fail "exit status $status after the last answer, wanted 0"
qx_expect_stty_restored
qx_stop

rows=$(pg_sql "SELECT r.complete, r.respondent, a.question_number, a.value
               FROM responses r JOIN answers a ON a.response_id = r.id ORDER BY a.question_number")
wanted="1|front end 2|1|Y
1|front end 2|2|5551234567
1|front end 2|3|Tom
1|front end 2|4|
1|front end 2|5|123126"
[ "$rows" = "$wanted" ] || qx_fail "the server holds:
$rows
wanted:
$wanted"
# What the local file held while the server was away has left it.
held=$(sqlite3 -batch "$QXS_DIR/PETS.unsent.db" "SELECT count(*) FROM responses")
[ "$held" = 0 ] || qx_fail "the local file still holds $held responses"
# It was made for the user alone, whatever the umask.
[ "$(stat -c %a "$QXS_DIR/PETS.unsent.db")" = 600 ] ||
  qx_fail "the local file has mode $(stat -c %a "$QXS_DIR/PETS.unsent.db")"
echo "PASS"
