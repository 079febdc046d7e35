# Save and Load on the real terminal: a typical run saves two questions, a
# second run loads them back and lists them, and loading a name without a
# save file ends with "File not found" and exit status 255 after one key.

source "$(dirname "$0")/lib.sh"

# --- Save a typical run ----------------------------------------------------
qx_start
qx_past_title
qx_begin_questions
qx_question "Do you operate a BBS ?" 1 " 2 )"
qx_question "What is your first name ?" 3 " 3 )"
qx_end_questions

qx_keys 2
qx_wait_for "Save as:" 13
qx_wait_for "Extension is added automatically" 12
qx_type "survey"
qx_keys Enter
qx_wait_for "Save as survey.QUE [Y/n]:" 14
# N asks for the name again behind the prompt.
qx_keys N
qx_wait_for "Save as survey.QUE [Y/n]: Extension is added automatically" 14
qx_wait_for "Save as:" 15
qx_type "survey"
qx_keys Enter
qx_wait_for "Save as survey.QUE [Y/n]:" 16
qx_keys y
qx_wait_saved survey
qx_expect_bytes SURVEY.QE1 '2,0,1,0\r\n"?","Do you operate a BBS ?"\r\n":","What is your first name ?"\r\n'
qx_expect_bytes SURVEY.QUE '? Do you operate a BBS ?\n\r\n: What is your first name ?\n\r\n'
# The hide step has run and the two files are all the command left.
[ "$(cd "$QX_DIR" && ls -A | grep -ci '\.\(QE1\|QUE\|tmp\)$')" = 2 ] ||
  qx_fail "unexpected files: $(ls -A "$QX_DIR")"
qx_keys Q
status=$(qx_status) || exit 1
[ "$status" = 0 ] || qx_fail "exit status $status after Quit"
saved_dir=$QX_DIR
qx_stop

# --- Load it back in a new run ----------------------------------------------
qx_start
cp "$saved_dir/SURVEY.QE1" "$QX_DIR/survey.qe1"  # found without regard to case
qx_past_title
qx_keys 1
qx_wait_for "Extention is automatically added." 13
qx_wait_for "Which Questionnaire Do You Wish To Load?" 14
qx_type "Survey"
qx_keys Enter
qx_wait_for "You wish to load Survey.QUE is this correct [Y/n]:" 15
# Enter is passed over; y loads.
qx_keys Enter
sleep 0.2
[ "$(qx_row 16)" = "" ] || qx_fail "Enter at the Load prompt wrote: $(qx_row 16)"
qx_keys y
qx_wait_gone "You wish to load"
qx_wait_for "Command:" 11
qx_keys 4
qx_wait_for "Do you operate a BBS ?"
# The listing waits for a key after each question; the main menu then
# clears it away.
qx_press_until() {  # key, test command...
  local key=$1 deadline=$((SECONDS + QX_TIMEOUT))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || qx_fail "pressing $key did not lead to: $*"
    qx_keys "$key"
    sleep 0.2
  done
}
shows() { qx_screen | grep -qF -- "$1"; }
gone() { ! shows "$1"; }
qx_press_until a shows "What is your first name ?"
qx_press_until a gone "What is your first name ?"
qx_wait_for "Command:" 11
qx_keys Q
status=$(qx_status) || exit 1
[ "$status" = 0 ] || qx_fail "exit status $status after Quit"
qx_stop

# --- A missing save file ------------------------------------------------------
qx_start
printf ': only the questionnaire file\n\r\n' >"$QX_DIR/NOSAVE.QUE"
qx_past_title
qx_keys 1
qx_wait_for "Which Questionnaire Do You Wish To Load?" 14
qx_type "nosave"
qx_keys Enter
qx_wait_for "[Y/n]:" 15
qx_keys Y
qx_wait_for "Hit any key to return to system"
qx_screen | grep -qE "^File not found in module QXGEN    at address [0-9A-F]{4}:[0-9A-F]{4}$" ||
  qx_fail "no report line for File not found"
[ ! -s "$QX_DIR/status" ] || qx_fail "ended before a key was pressed"
qx_press_until_exit a
status=$(qx_status) || exit 1
[ "$status" = 255 ] || qx_fail "exit status $status, wanted 255"
qx_expect_stty_restored
qx_stop

echo PASS
