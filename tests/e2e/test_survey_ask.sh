# A whole respondent session in a real terminal: each kind answered, the
# keys that must not stop the program pressed on the way, every answer in
# the database and in the export afterwards, the terminal given back.

source "$(dirname "$0")/survey_lib.sh"

qxs_write_questionnaire
qxs_start --respondent "booth 1"
qx_wait_for "Question 1 of 5" 2
qx_wait_for "PETS" 1
qx_wait_for "Do you have a cat?" 4
pid=$(qx_pid)

# Ctrl+C, Ctrl+Z and Ctrl+\ neither stop the program nor change the screen.
before=$(qx_screen)
qx_keys C-c C-z 'C-\' x
sleep 0.3
kill -0 "$pid" 2>/dev/null || qx_fail "the program ended on a stop key"
[ "$(qx_screen)" = "$before" ] || qx_fail "a refused key changed the screen"
# Enter before a choice says why nothing happened.
qx_keys Enter
qx_wait_for "Please choose Yes or No." 7
# A window too small: the notice names the program and offers no way out;
# Ctrl+C there ends nothing, and once the window is large enough the
# question is back and still waits for its answer.
qx_tmux resize-window -x 60 -y 20
qx_wait_for "qxsurvey needs a terminal of at least 80 columns"
case "$(qx_screen)" in *Ctrl+C*) qx_fail "the notice offers Ctrl+C as a way out" ;; esac
qx_keys C-c
sleep 0.3
kill -0 "$pid" 2>/dev/null || qx_fail "Ctrl+C on the notice ended the program"
qx_tmux resize-window -x 80 -y 25
qx_wait_for "Do you have a cat?" 4
qx_wait_for "Y or N, then Enter" 5
# The answer chosen shows, and may be chosen again, until Enter.
qx_keys n
qx_wait_for "No" 6
qx_keys y
qx_wait_for "Yes" 6
qx_keys Enter
qx_wait_for "Question 2 of 5" 2

qx_wait_for "###-###-####" 5
qx_type "555a12"
qx_keys BSpace BSpace
qx_wait_for "555-" 6
qx_type "1234567"
qx_wait_for "Question 3 of 5" 2
qx_wait_for "caf" 4
# Enter on an empty line or on blanks says why nothing happened; the stop
# keys beep here too; the blanks around the name are not kept.
qx_keys Enter
qx_wait_for "Please type an answer." 6
qx_type "  "
qx_keys Enter
qx_type "Tom"
qx_keys C-c C-z 'C-\'
qx_type "my"
qx_keys Enter
qx_wait_for "Question 4 of 5" 2
qx_keys Enter
qx_wait_for "Question 5 of 5" 2
qx_wait_for "month-day-year, for example 12-31-99" 5
# Day first is no date: the digits stay, with the reason below them.
qx_type "311226"
qx_wait_for "There is no such date." 7
qx_wait_for "31-12-26" 6
qx_keys BSpace BSpace BSpace BSpace BSpace BSpace
qx_type "123126"
qx_wait_for "Thank you. Your answers are kept."
status=$(qx_status)
[ "$status" = 0 ] || qx_fail "exit status $status after the last answer, wanted 0"
qx_expect_stty_restored
qx_stop

# The database holds the one response, complete, with every answer as given.
rows=$(qxs_sql "SELECT r.complete, r.respondent, r.finished IS NOT NULL, a.question_number, a.value
                FROM responses r JOIN answers a ON a.response_id = r.id ORDER BY a.question_number")
wanted="1|booth 1|1|1|Y
1|booth 1|1|2|5551234567
1|booth 1|1|3|Tommy
1|booth 1|1|4|
1|booth 1|1|5|123126"
[ "$rows" = "$wanted" ] || qx_fail "stored answers:
$rows"
[ "$(qxs_sql "SELECT text FROM questions WHERE number = 3")" = "Your cat's name (café)?" ] ||
  qx_fail "question 3 is not kept in UTF-8: $(qxs_sql "SELECT text FROM questions WHERE number = 3")"

# The export shows the same (times vary, so they are masked).
"$QXSURVEY" export "$QXS_DIR/PETS.QUE" >"$QXS_DIR/export.csv" || qx_fail "the export failed"
exported=$(sed -E 's/[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z/TIME/g' "$QXS_DIR/export.csv")
wanted=$(printf '%s\r\n' \
  "response,started,finished,complete,Do you have a cat?,Your phone number?,Your cat's name (café)?,Anything else?,Its birthday?" \
  "1,TIME,TIME,1,Yes,555-123-4567,Tommy,,12-31-26")
[ "$exported" = "$wanted" ] || qx_fail "the export:
$(cat -A "$QXS_DIR/export.csv")"

# Without a terminal: one line on standard error, status 2, no database made.
rm -f "$QXS_DB"
setsid -w "$QXSURVEY" ask "$QXS_DIR/PETS.QUE" </dev/null >"$QXS_DIR/out" 2>"$QXS_DIR/err"
status=$?
[ "$status" = 2 ] || qx_fail "exit status $status without a terminal, wanted 2"
grep -qE '^qxsurvey: cannot open the terminal \(/dev/tty\): .+$' "$QXS_DIR/err" ||
  qx_fail "unexpected message: $(cat "$QXS_DIR/err")"
[ "$(wc -l <"$QXS_DIR/err")" = 1 ] || qx_fail "more than one line on standard error"
[ ! -e "$QXS_DB" ] || qx_fail "a database was made without a terminal"

# A terminal that cannot place its cursor is refused the same way, in the
# program's own words.
TERM=dumb "$QXSURVEY" ask "$QXS_DIR/PETS.QUE" </dev/null >"$QXS_DIR/out" 2>"$QXS_DIR/err"
status=$?
[ "$status" = 2 ] || qx_fail "exit status $status on TERM=dumb, wanted 2"
[ "$(cat "$QXS_DIR/err")" = "qxsurvey: this terminal (TERM=dumb) cannot place the cursor; qxsurvey needs one that can" ] ||
  qx_fail "unexpected message on TERM=dumb: $(cat "$QXS_DIR/err")"
[ ! -e "$QXS_DB" ] || qx_fail "a database was made for a terminal that cannot place its cursor"

# A wrong command line or a file that is no questionnaire: one line, status
# 2, before the terminal or a database is touched.
printf '? A question\n\r\n%% not a marker\n\r\n' >"$QXS_DIR/BAD.QUE"
for args in "ask" "ask $QXS_DIR/NONE.QUE" "ask $QXS_DIR/BAD.QUE" "ask $QXS_DIR/PETS.QUE --frob"; do
  # shellcheck disable=SC2086
  "$QXSURVEY" $args </dev/null >"$QXS_DIR/out" 2>"$QXS_DIR/err"
  status=$?
  [ "$status" = 2 ] || qx_fail "qxsurvey $args: status $status, wanted 2"
  [ "$(wc -l <"$QXS_DIR/err")" = 1 ] && grep -q '^qxsurvey: ' "$QXS_DIR/err" ||
    qx_fail "qxsurvey $args: $(cat "$QXS_DIR/err")"
done
[ ! -e "$QXS_DIR/BAD.db" ] && [ ! -e "$QXS_DB" ] || qx_fail "a database was made for a bad command line"
echo PASS
