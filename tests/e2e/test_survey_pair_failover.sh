# The primary stopped at once (pg_ctl -m immediate) while respondents
# answer through two serve processes, and again while one answers through
# ask; the standby promoted. Every answer acknowledged before is on the new
# primary, serving and asking go on there by themselves, and the old
# primary comes back as the new one's synchronous standby.

source "$(dirname "$0")/pair_lib.sh"

# Stops the primary at once and promotes the standby; prints the new primary.
fail_over() {
  local old new
  old=$(pair primary) || qx_fail "no primary"
  new=$([ "$old" = a ] && echo b || echo a)
  pair crash "$old" || qx_fail "the primary $old did not stop"
  sleep "${1:-0}"
  pair promote "$new" || qx_fail "the standby $new was not promoted"
  PAIR_OLD=$old
}

# The old primary, made anew as the standby of the new one: the pair is
# whole again for the next test.
rejoin() { pair rejoin "$PAIR_OLD" || qx_fail "the old primary did not come back as a standby"; }

# --- serve --------------------------------------------------------------------------
pair_serve one
first=$PAIR_PID first_port=$PAIR_PORT
pair_serve two
second=$PAIR_PID second_port=$PAIR_PORT
python3 "$QX_SOURCE_DIR/tests/e2e/survey_respondents.py" "$first_port,$second_port" 12 acknowledged 8 \
  >respondents.out &
clients=$!
QXS_PIDS+=("$clients")
deadline=$((SECONDS + QX_TIMEOUT))
until [ "$(pair_sql "SELECT count(*) FROM answers" 2>/dev/null || echo 0)" -ge 300 ]; do
  [ "$SECONDS" -lt "$deadline" ] || qx_fail "the respondents kept no answers: $(tail -n 5 one.log)"
  sleep 0.05
done
# A second without a primary: the answers meanwhile are turned away (503).
fail_over 1
promoted=$(date +%s.%N)
wait "$clients" || qx_fail "the respondents failed: $(cat respondents.out)"
pair_stop_serve "$first"
pair_stop_serve "$second"
grep -q ' 503=' respondents.out || qx_fail "no answer was turned away while there was no primary: $(cat respondents.out)"
grep -q ' POST /q/[0-9]* 503 .* - database: ' one.log two.log ||
  qx_fail "the servers did not log the lost database"
pair_expect_kept acknowledged 300
# Serving went on: answers taken on the new primary after the promotion.
after=$(pair_sql "SELECT count(*) FROM answers WHERE answered >= to_char(to_timestamp($promoted) AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"')")
[ "$after" -ge 100 ] || qx_fail "only $after answers were taken after the promotion"
rejoin

# --- ask ------------------------------------------------------------------------------
qxs_write_questionnaire
qxs_start --db "$PAIR_DB" --respondent "booth 1"
qx_wait_for "Do you have a cat?"
qx_keys y Enter
qx_wait_for "Question 2 of 5"
qx_type "5551234567"
qx_wait_for "Question 3 of 5"
fail_over 0
QX_TIMEOUT=30
qx_type "Tom"
qx_keys Enter
qx_wait_for "Question 4 of 5"
qx_keys Enter
qx_wait_for "Question 5 of 5"
qx_type "123126"
qx_wait_for "Thank you. Your answers are kept."
status=$(qx_status)
[ "$status" = 0 ] || qx_fail "ask ended with $status"
qx_stop
# Every answer on the new primary, in one complete response (the answers
# held while there was none went there with the next one).
rows() {
  pair_sql "SELECT r.complete, a.question_number, a.value FROM responses r
            JOIN answers a ON a.response_id = r.id WHERE r.respondent = 'booth 1' ORDER BY 2"
}
wanted="1|1|Y
1|2|5551234567
1|3|Tom
1|4|
1|5|123126"
deadline=$((SECONDS + 30))
until [ "$(rows)" = "$wanted" ]; do
  [ "$SECONDS" -lt "$deadline" ] || qx_fail "the new primary holds:
$(rows)
wanted:
$wanted"
  sleep 0.1
done
rejoin
echo "PASS: $(wc -l <acknowledged) answers acknowledged through a failover ($(cat respondents.out))"
