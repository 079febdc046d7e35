# The rescue file on the real terminal. Unsaved work survives the terminal
# going away (tmux killed, or SIGHUP), SIGTERM and SIGINT: the program writes
# RESCUE.QE1 (or the next free name) in its folder, ends by the signal with
# the terminal given back, and a new run loads the file back. A fatal error
# and Ctrl+C in a line input write it too, before the report or the break
# tail, and say where once the terminal is given back. Quit, a stop while the fatal-error report waits (after the
# fatal error's own rescue) and a stop with nothing unsaved write none. On the way, a 10 KB paste into the first question: 255 characters
# are taken, the refused rest beeps only now and then, and the keys after it
# still reach their prompts.

source "$(dirname "$0")/lib.sh"

# About 10 KB of text for the paste, and the 255 characters a line keeps.
paste_text=""
for ((i = 0; ${#paste_text} < 10000; i++)); do paste_text+="Paste $i, "; done
paste_kept=${paste_text:0:255}

# Two questions; the program then waits at the third question's prompt. With
# an argument, the first is pasted whole and the program's output is kept in
# pane.out.
two_questions() {
  qx_begin_questions
  if [ -n "${1:-}" ]; then
    qx_tmux pipe-pane "cat >>'$QX_DIR/pane.out'"
    qx_type "$paste_text"
    qx_wait_for "${paste_kept: -15}"
  else
    qx_type "Do you operate a BBS ?"
  fi
  qx_close_question 3 " 2 )"
  qx_question "What is your first name ?" 1 " 3 )"
}

rescue_files() { (cd "$QX_DIR" && ls -A | grep -i '^rescue' | sort | tr '\n' ' '); }

expect_status() {  # signal name or 0
  local status wanted=$1
  [ "$wanted" = 0 ] || wanted=$((128 + $(kill -l "$1")))
  status=$(qx_status)
  [ "$status" = "$wanted" ] || qx_fail "exit status $status, wanted $wanted"
}

# --- The terminal goes away -------------------------------------------------
qx_start
qx_past_title
two_questions paste
# One beep at most for each time the screen was brought up to date, and the
# screen caught up with the paste in a few big steps.
bells=$(tr -cd '\a' <"$QX_DIR/pane.out" | wc -c)
[ "$bells" -ge 1 ] || qx_fail "the refused characters did not beep"
[ "$bells" -le 20 ] || qx_fail "$bells beeps for one paste"
pid=$(qx_pid)
qx_stop
qx_wait_pid_gone "$pid"
[ "$(rescue_files)" = "RESCUE.QE1 " ] || qx_fail "rescue files after the hang-up: $(rescue_files)"
want=$(printf '2,0,1,0\r\n":","%s"\r\n"?","What is your first name ?"\r\n' "$paste_kept" | od -An -tx1)
[ "$(od -An -tx1 <"$QX_DIR/RESCUE.QE1")" = "$want" ] ||
  qx_fail "RESCUE.QE1 holds $(od -An -c <"$QX_DIR/RESCUE.QE1" | head -5)"
rescued=$QX_DIR/RESCUE.QE1

# A new run loads it back and lists both questions.
qx_start
cp "$rescued" "$QX_DIR/"
qx_past_title
qx_keys 1
qx_wait_for "Which Questionnaire Do You Wish To Load?"
qx_type RESCUE
qx_keys Enter
qx_wait_for "You wish to load RESCUE.QUE is this correct [Y/n]:"
qx_keys y
qx_wait_for "Command:" 11
qx_keys 4
# The long text starts on the row below the number (the line-fit rule).
qx_wait_for "Q:  1 )" 12
qx_wait_for "Paste 0, Paste 1, Paste 2," 13
qx_wait_for "${paste_kept: -15}" 16
qx_wait_for " A: Input" 17
qx_keys a
qx_wait_for "Q:  2 ) What is your first name ?"
qx_wait_for " A: Yes or No"
qx_keys a
qx_wait_for "Command:" 11
qx_keys q
expect_status 0
qx_stop

# --- SIGHUP, SIGTERM and SIGINT from outside -----------------------------------
for signal in HUP TERM INT; do
  qx_start
  # A rescue file of another case is there already: the next name is taken.
  printf 'older\r\n' >"$QX_DIR/rescue.qe1"
  qx_past_title
  two_questions
  kill -s "$signal" "$(qx_pid)"
  expect_status "$signal"
  qx_expect_stty_restored
  [ "$(rescue_files)" = "RESCUE1.QE1 rescue.qe1 " ] ||
    qx_fail "rescue files after SIG$signal: $(rescue_files)"
  [ "$(cat "$QX_DIR/rescue.qe1")" = $'older\r' ] || qx_fail "the older rescue file changed"
  grep -qF '"What is your first name ?"' "$QX_DIR/RESCUE1.QE1" || qx_fail "RESCUE1.QE1 lacks the work"
  qx_stop
done

# --- No rescue file ----------------------------------------------------------
# Quit after changes.
qx_start
qx_past_title
two_questions
qx_end_questions
qx_keys q
expect_status 0
qx_expect_stty_restored
[ -z "$(rescue_files)" ] || qx_fail "Quit wrote $(rescue_files)"
qx_stop

# --- A fatal error -----------------------------------------------------------
# A save name of nine characters: "Bad file name", but the work is in
# RESCUE.QE1 before the report, and the line below the report says so.
qx_start
qx_past_title
two_questions
qx_end_questions
qx_save_as NINECHARS
qx_wait_for "Bad file name in module QXGEN"
[ "$(rescue_files)" = "RESCUE.QE1 " ] || qx_fail "rescue files at the report: $(rescue_files)"
qx_press_until_exit a
[ "$(qx_status)" = 255 ] || qx_fail "exit status $(qx_status) after the report"
qx_expect_stty_restored
qx_wait_for "qxgen: unsaved work written to $QX_DIR/RESCUE.QE1"
rescued=$QX_DIR/RESCUE.QE1
qx_stop
# A fresh run loads it back.
qx_start
cp "$rescued" "$QX_DIR/"
qx_past_title
qx_load rescue
qx_wait_for "Command:" 11
qx_keys 4
qx_wait_for "Q:  1 ) Do you operate a BBS ?"
qx_keys a
qx_wait_for "Q:  2 ) What is your first name ?"
qx_keys a
qx_wait_for "Command:" 11
qx_keys q
expect_status 0
qx_stop

# --- Ctrl+C in a line input ---------------------------------------------------
# The question being typed is left out; the break tail, the status and the
# terminal are as ever.
qx_start
qx_past_title
two_questions
qx_type "half a question"
qx_keys C-c
qx_wait_for " 3 ) half a question*Break*"
qx_wait_for "Hit any key to return to system"
[ "$(rescue_files)" = "RESCUE.QE1 " ] || qx_fail "rescue files at the break tail: $(rescue_files)"
qx_press_until_exit a
expect_status 0
qx_expect_stty_restored
qx_wait_for "qxgen: unsaved work written to $QX_DIR/RESCUE.QE1"
want=$(printf '2,0,1,0\r\n":","Do you operate a BBS ?"\r\n"?","What is your first name ?"\r\n' | od -An -tx1)
[ "$(od -An -tx1 <"$QX_DIR/RESCUE.QE1")" = "$want" ] ||
  qx_fail "RESCUE.QE1 after Ctrl+C holds $(od -An -c <"$QX_DIR/RESCUE.QE1")"
qx_stop

# A stop while the fatal-error report waits for its key: the fatal error's
# rescue is the only one.
qx_start
qx_past_title
two_questions
qx_end_questions
qx_load NOPE
qx_wait_for "Hit any key to return to system"
kill -s TERM "$(qx_pid)"
expect_status TERM
qx_expect_stty_restored
[ "$(rescue_files)" = "RESCUE.QE1 " ] || qx_fail "rescue files after the stop at the report: $(rescue_files)"
qx_stop

# A hang-up once everything is saved, at an open prompt of a new question.
qx_start
qx_past_title
two_questions
qx_end_questions
qx_save_as survey
qx_wait_for "Command:" 11
qx_begin_questions " 3 )"
kill -s HUP "$(qx_pid)"
expect_status HUP
qx_expect_stty_restored
[ -z "$(rescue_files)" ] || qx_fail "a hang-up with nothing unsaved wrote $(rescue_files)"
[ -f "$QX_DIR/SURVEY.QE1" ] || qx_fail "the save was not written"
qx_stop

echo PASS
