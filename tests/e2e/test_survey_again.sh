# A shared terminal (--again): each respondent begins on a first screen
# that names the way out; the run ends only on Ctrl+X, then Q.

source "$(dirname "$0")/survey_lib.sh"

qxs_write_questionnaire

qxs_answer_all() {
  qx_wait_for "Question 1 of 5" 2
  qx_keys "$1" Enter
  qx_wait_for "###-###-####" 5
  qx_type "5551234567"
  qx_wait_for "Question 3 of 5" 2
  qx_type "Tom"
  qx_keys Enter
  qx_wait_for "Question 4 of 5" 2
  qx_keys Enter
  qx_wait_for "Question 5 of 5" 2
  qx_type "010203"
  qx_wait_for "Thank you. Your answers are kept."
}

qxs_start --again --respondent hall
qx_wait_for "Welcome. Press Enter to begin." 3
qx_wait_for "To close the questionnaire: Ctrl+X, then Q." 24
pid=$(qx_pid)
# Nothing but Enter begins and nothing but the named keys ends: not q, not
# the stop keys, not Ctrl+X followed by another key.
qx_keys q C-c C-z 'C-\' Escape C-x a
sleep 0.3
kill -0 "$pid" 2>/dev/null || qx_fail "the first screen ended on a wrong key"
qx_wait_for "Welcome. Press Enter to begin." 3
qx_keys Enter
qxs_answer_all y
# After the thank-you, the next respondent's first screen.
qx_wait_for "Welcome. Press Enter to begin." 3
qx_keys Enter
qxs_answer_all n
qx_wait_for "Welcome. Press Enter to begin." 3
qx_keys C-x Q
status=$(qx_status)
[ "$status" = 0 ] || qx_fail "exit status $status after Ctrl+X, Q, wanted 0"
qx_expect_stty_restored
qx_stop

rows=$(qxs_sql "SELECT complete, respondent, (SELECT value FROM answers WHERE response_id = r.id AND question_number = 1)
                FROM responses r ORDER BY id")
[ "$rows" = "1|hall|Y
1|hall|N" ] || qx_fail "stored responses:
$rows"
echo PASS
