# A respondent who goes away mid-questionnaire: a hang-up (the terminal
# closes), SIGTERM and kill -9 each leave the answers given so far in the
# database, the response marked incomplete; the answer being typed is lost.

source "$(dirname "$0")/survey_lib.sh"

qxs_write_questionnaire

# Answers questions 1 and 2, then types half of question 3's line.
qxs_answer_two() {
  qxs_start
  qx_wait_for "Question 1 of 5" 2
  qx_keys n Enter
  qx_wait_for "###-###-####" 5
  qx_type "5550001111"
  qx_wait_for "Question 3 of 5" 2
  qx_type "Half a na"
  qx_wait_for " Half a na" 5
}

# The newest response holds answers 1 and 2 only and is not complete.
qxs_expect_cut_short() {
  local how=$1 rows
  rows=$(qxs_sql "SELECT r.complete, r.finished IS NULL, a.question_number, a.value
                  FROM responses r JOIN answers a ON a.response_id = r.id
                  WHERE r.id = (SELECT max(id) FROM responses) ORDER BY a.question_number")
  [ "$rows" = "0|1|1|N
0|1|2|5550001111" ] || qx_fail "after $how the response holds:
$rows"
}

# A hang-up: the terminal itself goes away with its tmux server.
qxs_answer_two
pid=$(qx_pid)
qx_stop
qx_wait_pid_gone "$pid"
qxs_expect_cut_short "a hang-up"

# SIGTERM: ends by that signal with the terminal given back.
qxs_answer_two
kill -s TERM "$(qx_pid)"
status=$(qx_status)
[ "$status" = $((128 + 15)) ] || qx_fail "exit status $status after SIGTERM, wanted 143"
qx_expect_stty_restored
qx_stop
qxs_expect_cut_short "SIGTERM"

# kill -9: nothing runs on the way out, and nothing is lost all the same.
qxs_answer_two
kill -s KILL "$(qx_pid)"
status=$(qx_status)
[ "$status" = $((128 + 9)) ] || qx_fail "exit status $status after SIGKILL, wanted 137"
qx_stop
qxs_expect_cut_short "kill -9"

[ "$(qxs_sql "SELECT count(*) FROM responses")" = 3 ] || qx_fail "not three responses"
[ "$(qxs_sql "PRAGMA integrity_check")" = ok ] || qx_fail "the database is damaged"
echo PASS
