# Two serve processes over one PostgreSQL server (the primary of the pair),
# with respondents sending every request to the other server: both take
# answers, and nothing is lost, mixed or doubled.

source "$(dirname "$0")/pair_lib.sh"

pair_serve one
first=$PAIR_PID first_port=$PAIR_PORT
pair_serve two
second=$PAIR_PID second_port=$PAIR_PORT

python3 "$QX_SOURCE_DIR/tests/e2e/survey_respondents.py" "$first_port,$second_port" 6 acknowledged 12 \
  >respondents.out || qx_fail "the respondents failed: $(cat respondents.out)"
pair_stop_serve "$first"
pair_stop_serve "$second"

grep -q '^statuses: 303=[0-9]*$' respondents.out || qx_fail "not every answer was taken: $(cat respondents.out)"
for log in one.log two.log; do
  grep -q " POST /q/[0-9]* 303 " "$log" || qx_fail "$log shows no answer taken: $(head -n 3 "$log")"
done
pair_expect_kept acknowledged 200
# Respondents who finished have complete responses, finished once.
[ "$(pair_sql "SELECT count(*) FROM responses WHERE complete = 1 AND finished IS NULL")" = 0 ] ||
  qx_fail "a complete response without its end"
[ "$(pair_sql "SELECT count(*) FROM responses WHERE complete = 1")" -ge 20 ] ||
  qx_fail "few responses were finished: $(pair_sql "SELECT count(*) FROM responses WHERE complete = 1")"
echo "PASS: $(wc -l <acknowledged) answers through two servers, $(cat respondents.out)"
