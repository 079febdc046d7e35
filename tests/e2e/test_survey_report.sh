# The report of real sessions of qxsurvey ask: two respondents answer, a
# third hangs up halfway; then the report piped (plain text, byte for byte
# but the times), on a terminal (colours, scaled to its width), with
# NO_COLOR, and as a page.

source "$(dirname "$0")/survey_lib.sh"

qxs_write_questionnaire

# Runs one respondent through PETS.QUE: the answers to questions 1 to 5.
answer_all() {
  qxs_start
  qx_wait_for "Do you have a cat?"
  qx_keys "$1" Enter
  qx_wait_for "Question 2 of 5"
  qx_wait_for "###-###-####"
  qx_type "$2"
  qx_wait_for "Question 3 of 5"
  qx_type "$3"
  qx_keys Enter
  qx_wait_for "Question 4 of 5"
  [ -z "$4" ] || qx_type "$4"
  qx_keys Enter
  qx_wait_for "Question 5 of 5"
  qx_type "$5"
  qx_wait_for "Thank you. Your answers are kept."
  [ "$(qx_status)" = 0 ] || qx_fail "the respondent's session did not end well"
  qx_stop
}
answer_all y 5551234567 "Tommy" "" 123126
answer_all y 5551234567 "TOMMY" "Purrs <b>a lot</b>" 010125
# The third stops after the phone number: the connection goes.
qxs_start
qx_wait_for "Do you have a cat?"
qx_keys n Enter
qx_wait_for "###-###-####"
qx_type 5559876543
qx_wait_for "Question 3 of 5"
pid=$(qx_pid)
qx_stop
qx_wait_pid_gone "$pid"
[ "$(qxs_sql "SELECT count(*) FROM answers")" = 12 ] || qx_fail "answers kept: $(qxs_sql "SELECT count(*) FROM answers")"

# Piped: plain text at 80 columns, nothing on standard error.
LANG=C.UTF-8 "$QXSURVEY" report "$QXS_DIR/PETS.QUE" >"$QXS_DIR/report.txt" 2>"$QXS_DIR/report.err" ||
  qx_fail "the report failed: $(cat "$QXS_DIR/report.err")"
[ ! -s "$QXS_DIR/report.err" ] || qx_fail "the report wrote to standard error: $(cat "$QXS_DIR/report.err")"
shown=$(sed -E 's/[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} UTC/TIME/' "$QXS_DIR/report.txt")
bar() { printf '%*s' "$1" '' | sed 's/ /█/g'; }
wanted="PETS.QUE, version 1
3 responses: 2 complete, 1 incomplete
  Complete    2   66.7%  $(bar 36)▋
  Incomplete  1   33.3%  $(bar 18)▍
  First  TIME
  Last   TIME

1. Do you have a cat?
  Yes or No, answered by 3 of 3 responses (100.0%)
  Yes         2   66.7%  $(bar 36)▋
  No          1   33.3%  $(bar 18)▍

2. Your phone number?
  Phone Number, answered by 3 of 3 responses (100.0%)
  555-123-4567  2   66.7%  $(bar 35)▍
  555-987-6543  1   33.3%  $(bar 17)▋

3. Your cat's name (café)?
  Input, answered by 2 of 3 responses (66.7%)
  TOMMY       2  100.0%  $(bar 55)

4. Anything else?
  Optional, answered by 2 of 3 responses (66.7%)
  Purrs <b>a lot</b>  1   50.0%  $(bar 23)▌
  (left empty)        1   50.0%  $(bar 23)▌

5. Its birthday?
  Date, answered by 2 of 3 responses (66.7%)
  01-##-##    1   50.0%  $(bar 27)▌
  12-##-##    1   50.0%  $(bar 27)▌
  Lowest 01-01-25, highest 12-31-26"
[ "$shown" = "$wanted" ] || qx_fail "the piped report:
$(diff <(echo "$wanted") <(echo "$shown"))"

# Runs the report on a terminal of $1 columns (and the environment in
# QX_EXTRA_ENV); prints everything it showed, with its colours.
report_on_terminal() {
  local wrapper="$QXS_DIR/report.sh"
  printf 'exec %q report %q\n' "$QXSURVEY" "$QXS_DIR/PETS.QUE" >"$wrapper"
  chmod +x "$wrapper"
  QX_COLS=$1 QXGEN=$wrapper qx_start
  [ "$(qx_status)" = 0 ] || qx_fail "the report on a terminal failed"
  qx_tmux capture-pane -p -e -S -100 -E 100
  qx_stop
}
on_terminal=$(report_on_terminal 100)
grep -q "${QX_ESC}\[1mPETS.QUE" <<<"$on_terminal" || qx_fail "no bold title on a terminal:
$on_terminal"
grep -q "Yes .*${QX_ESC}\[32m█" <<<"$on_terminal" || qx_fail "no coloured bar on a terminal:
$on_terminal"
# Scaled to the width: a bar of the whole (TOMMY, 2 of 2) ends in the last
# column.
plain=$(sed "s/${QX_ESC}\[[0-9;]*m//g" <<<"$on_terminal")
widest=$(grep '█' <<<"$plain" | while IFS= read -r line; do echo "${#line}"; done | sort -n | tail -1)
[ "$widest" = 100 ] || qx_fail "the widest bar row is $widest columns on a terminal of 100"

QX_EXTRA_ENV=(NO_COLOR=1)
on_terminal=$(report_on_terminal 80)
QX_EXTRA_ENV=()
! grep -q "${QX_ESC}\[" <<<"$on_terminal" || qx_fail "colours in spite of NO_COLOR:
$on_terminal"
grep -q "TOMMY       2  100.0%" <<<"$on_terminal" || qx_fail "the report with NO_COLOR:
$on_terminal"

# The page: every answer there, the respondent's markup as text.
"$QXSURVEY" report "$QXS_DIR/PETS.QUE" --html "$QXS_DIR/report.html" >"$QXS_DIR/html.out" ||
  qx_fail "the page was not written"
[ ! -s "$QXS_DIR/html.out" ] || qx_fail "--html wrote to standard output"
grep -q '<td class="label">Purrs &lt;b&gt;a lot&lt;/b&gt;</td>' "$QXS_DIR/report.html" ||
  qx_fail "the Optional answer is not on the page, escaped"
! grep -q '<b>' "$QXS_DIR/report.html" || qx_fail "a respondent's markup is markup on the page"
grep -q '<td class="label">555-987-6543</td>' "$QXS_DIR/report.html" ||
  qx_fail "the phone number of the cut-short response is not on the page"

# Failures: one line on standard error, status 2, nothing half written.
expect_failure() {
  local pattern=$1
  shift
  "$QXSURVEY" report "$@" >"$QXS_DIR/fail.out" 2>"$QXS_DIR/fail.err"
  local status=$?
  [ "$status" = 2 ] || qx_fail "report $*: exit status $status, wanted 2"
  [ "$(wc -l <"$QXS_DIR/fail.err")" = 1 ] && grep -qE "^qxsurvey: $pattern" "$QXS_DIR/fail.err" ||
    qx_fail "report $*: $(cat "$QXS_DIR/fail.err")"
  [ ! -s "$QXS_DIR/fail.out" ] || qx_fail "report $*: wrote to standard output"
}
expect_failure "cannot write .*/no/such/folder/page.html" "$QXS_DIR/PETS.QUE" --html "$QXS_DIR/no/such/folder/page.html"
cp "$QXS_DIR/PETS.QUE" "$QXS_DIR/NEW.QUE"
expect_failure ".*NEW.db: no such database" "$QXS_DIR/NEW.QUE"
[ ! -e "$QXS_DIR/NEW.db" ] || qx_fail "the report made a database"
expect_failure ".*MISSING.QUE" "$QXS_DIR/MISSING.QUE"
echo PASS
