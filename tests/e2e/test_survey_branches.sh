# A follow-up that only those who answer Yes are asked, as an organiser
# makes it and as respondents meet it: typed in qxgen --branches and saved,
# asked by qxsurvey ask after a Yes and passed over after a No, answered on
# the web (serve, through curl) after a Yes, then seen in the export and the
# report.

source "$(dirname "$0")/survey_lib.sh"
: "${QXGEN:?QXGEN must name the qxgen program}"
command -v curl >/dev/null || { echo "skipped: curl is not installed (./x test installs it)"; exit 77; }
plain_qxgen=$QXGEN

# --- The questionnaire, typed with --branches ----------------------------------
printf '#!/bin/sh\nexec %q --branches\n' "$plain_qxgen" >"$QXS_DIR/qxgen"
chmod +x "$QXS_DIR/qxgen"
QXGEN=$QXS_DIR/qxgen qx_start
qx_past_title
qx_begin_questions
qx_question "Do you like tea ?" 1 " 1.1 ) " y
qx_question "Which tea ?" 3 " 1.2 ) "
qx_question "How many cups a day ?" 4 " 1.3 ) "
qx_keys Enter
qx_wait_for " 2 )"
qx_question "What is your first name ?" 3 " 3 )"
qx_end_questions
qx_save_as tea
qx_wait_saved tea
qx_keys Q
[ "$(qx_status)" = 0 ] || qx_fail "qxgen did not end with 0"
cp "$QX_DIR/TEA.QUE" "$QXS_DIR/" || qx_fail "no TEA.QUE"
qx_stop

# --- Asked at the terminal: a Yes, then a No ---------------------------------
ask() {
  printf 'exec %q ask %q\n' "$QXSURVEY" "$QXS_DIR/TEA.QUE" >"$QXS_DIR/ask.sh"
  chmod +x "$QXS_DIR/ask.sh"
  QXGEN=$QXS_DIR/ask.sh qx_start
  qx_wait_for "Question 1 of 2" 2
  qx_wait_for "Do you like tea ?" 4
}
ask
qx_keys y Enter
qx_wait_for "Question 1.1 of 2" 2
qx_wait_for "Which tea ?" 4
qx_type "Earl Grey"
qx_keys Enter
qx_wait_for "Question 1.2 of 2" 2
qx_wait_for "How many cups a day ?" 4
qx_keys Enter
qx_wait_for "Question 2 of 2" 2
qx_type "Ann"
qx_keys Enter
qx_wait_for "Thank you. Your answers are kept."
[ "$(qx_status)" = 0 ] || qx_fail "ask did not end with 0 after a Yes"
qx_stop
ask
qx_keys n Enter
qx_wait_for "Question 2 of 2" 2
qx_wait_for "What is your first name ?" 4
qx_type "Bob"
qx_keys Enter
qx_wait_for "Thank you. Your answers are kept."
[ "$(qx_status)" = 0 ] || qx_fail "ask did not end with 0 after a No"
qx_stop

# --- Answered on the web: a Yes, Back from the entry, on again -----------------
cd "$QXS_DIR" || exit 1
qxs_serve TEA.QUE --listen 127.0.0.1:0
base="http://127.0.0.1:$QXS_PORT"
jar="$QXS_DIR/cookies"
get() { curl -s --max-time 5 -b "$jar" -c "$jar" "$base$1"; }
post() {
  curl -s --max-time 5 -b "$jar" -c "$jar" -o /dev/null -w '%{redirect_url}' \
    --data-urlencode "form=$form" --data-urlencode "answer=$2" "$base/q/$1"
}
[ "$(curl -s --max-time 5 -c "$jar" -o /dev/null -w '%{redirect_url}' --data '' "$base/start")" = "$base/q/1" ] ||
  qx_fail "the begin did not lead to question 1"
form=$(get /q/1 | sed -n 's/.*name="form" value="\([^"]*\)".*/\1/p')
[ -n "$form" ] || qx_fail "no form token on question 1"
[ "$(post 1 Y)" = "$base/q/1.1" ] || qx_fail "a Yes did not lead to the entry"
entry=$(get /q/1.1)
for want in '<p class="progress">Question 1.1 of 2</p>' '<a href="/q/1">Back</a>' '<title>Question 1.1 of 2: Which tea ?'; do
  [[ $entry == *"$want"* ]] || qx_fail "the entry's page lacks $want: $entry"
done
[ "$(post 1.1 Darjeeling)" = "$base/q/1.2" ] || qx_fail "the first entry did not lead to the second"
[ "$(post 1.2 3)" = "$base/q/2" ] || qx_fail "the last entry did not lead to question 2"
[[ $(get /q/2) == *'<a href="/q/1.2">Back</a>'* ]] || qx_fail "question 2 does not lead back to the last entry"
[ "$(post 2 Cy)" = "$base/done" ] || qx_fail "the last answer did not finish"
kill -TERM "$QXS_SERVER"
wait "$QXS_SERVER" || qx_fail "serve did not end with 0 on SIGTERM"

# --- Seen in the export and the report ------------------------------------------
"$QXSURVEY" export TEA.QUE >export.csv || qx_fail "the export failed"
exported=$(sed -E 's/[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z/TIME/g' export.csv)
wanted=$(printf '%s\r\n' \
  "response,started,finished,complete,Do you like tea ?,Which tea ?,How many cups a day ?,What is your first name ?" \
  "1,TIME,TIME,1,Yes,Earl Grey,,Ann" \
  "2,TIME,TIME,1,No,,,Bob" \
  "3,TIME,TIME,1,Yes,Darjeeling,3,Cy")
[ "$exported" = "$wanted" ] || qx_fail "the export:
$(cat -A export.csv)"
report=$("$QXSURVEY" report TEA.QUE) || qx_fail "the report failed"
for want in "1.1 Which tea ?" "  Input, asked of 2 (a Yes to question 1), answered by 2" \
            "1.2 How many cups a day ?" "  Optional, asked of 2 (a Yes to question 1), answered by 2"; do
  grep -qxF -- "$want" <<<"$report" || qx_fail "the report lacks \"$want\":
$report"
done
echo PASS
