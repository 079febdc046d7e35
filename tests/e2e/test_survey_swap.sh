# The database file moved away, and a copy of another answer database put in
# its place, while qxsurvey serve takes the answers of many respondents at
# once, and while qxsurvey ask waits for a respondent's key. Each notices
# (serve at its next write, ask within a second), takes no more answers
# (serve's pages say 503), ends with status 2 and says why; every answer
# acknowledged is in the file that was moved, which passes integrity_check,
# and the file put in its place passes it too and is as it was copied.

source "$(dirname "$0")/survey_lib.sh"
command -v python3 >/dev/null || qx_fail "python3 is not installed"
cd "$QXS_DIR" || exit 1

# Until the process $1 has ended, at most $2 seconds.
wait_gone() {
  local deadline=$((SECONDS + $2))
  while kill -0 "$1" 2>/dev/null; do
    [ "$SECONDS" -lt "$deadline" ] || qx_fail "process $1 still runs after $2 s"
    sleep 0.05
  done
}
# Whether the file is a sound SQLite database.
expect_sound() {
  local check
  check=$(sqlite3 -batch "$1" "PRAGMA integrity_check" 2>&1)
  [ "$check" = ok ] || qx_fail "$1 fails integrity_check: $check"
}

printf ': Other ?\n\r\n' >OTHER.QUE
"$QXSURVEY" invite OTHER.QUE -n 2 >/dev/null 2>&1 || qx_fail "no other database"
other_sum=$(sha256sum <OTHER.db)

# --- serve, with respondents answering all along -----------------------------------
printf ': One ?\n\r\n: Two ?\n\r\n: Three ?\n\r\n: Four ?\n\r\n: Five ?\n\r\n' >S.QUE
qxs_serve S.QUE --listen 127.0.0.1:0
python3 "$QX_SOURCE_DIR/tests/e2e/survey_respondents.py" "$QXS_PORT" 30 acknowledged 8 >respondents.out &
clients=$!
QXS_PIDS+=("$clients")
deadline=$((SECONDS + QX_TIMEOUT))
until [ "$(sqlite3 -batch S.db "SELECT count(*) FROM answers" 2>/dev/null || echo 0)" -ge 50 ]; do
  [ "$SECONDS" -lt "$deadline" ] || qx_fail "the respondents kept no answers: $(tail -n 5 serve.log)"
  sleep 0.05
done
mv S.db S.db.moved
cp OTHER.db S.db
wait_gone "$QXS_SERVER" 10
wait "$QXS_SERVER"
status=$?
[ "$status" = 2 ] || qx_fail "serve ended with $status: $(tail -n 5 serve.log)"
grep -q '^qxsurvey: S.db: .*no more answers are taken' serve.log ||
  qx_fail "serve did not say why it ended: $(tail -n 5 serve.log)"
grep -q ' POST /q/[0-9]* 503 .* - database: S.db: ' serve.log || qx_fail "no answer was turned away with 503"
wait_gone "$clients" 15
[ "$(sha256sum <S.db)" = "$other_sum" ] || qx_fail "the file put in the place of the database was changed"
expect_sound S.db
expect_sound S.db.moved
[ "$(wc -l <acknowledged)" -ge 50 ] || qx_fail "only $(wc -l <acknowledged) answers acknowledged"
sqlite3 -batch S.db.moved "SELECT value FROM answers" | sort >kept
missing=$(sort acknowledged | comm -23 - kept | wc -l)
[ "$missing" = 0 ] ||
  qx_fail "$missing of $(wc -l <acknowledged) acknowledged answers are not in the moved file"

# --- ask, waiting for the respondent's next key --------------------------------------
qxs_write_questionnaire
qxs_start
qx_wait_for "Do you have a cat?" 4
qx_keys y Enter
qx_wait_for "Question 2 of 5" 2
qxs_wait_answers 1 1
[ "$(stat -c %a PETS.db-queue)" = 600 ] || qx_fail "PETS.db-queue has mode $(stat -c %a PETS.db-queue)"
swapped=$SECONDS
mv PETS.db PETS.db.moved
cp OTHER.db PETS.db
qx_wait_for "no more answers are taken"
status=$(qx_status)
[ "$status" = 2 ] || qx_fail "ask ended with $status"
[ $((SECONDS - swapped)) -le 3 ] || qx_fail "ask took $((SECONDS - swapped)) s to notice"
qx_expect_stty_restored
qx_stop
[ "$(sha256sum <PETS.db)" = "$other_sum" ] || qx_fail "the file put in the place of ask's database was changed"
expect_sound PETS.db
expect_sound PETS.db.moved
[ "$(sqlite3 -batch PETS.db.moved "SELECT value FROM answers")" = Y ] || qx_fail "the first answer is not in the moved file"
echo "swapped database files: ok"
