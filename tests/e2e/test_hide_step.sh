# The hide step after a save, on the real terminal: through the interpreter
# that COMSPEC names (a recording script here), in the program itself when
# COMSPEC is not set, with COMSPEC naming a missing program, which ends with
# "Illegal function call" once both files are complete, and with an
# interpreter that runs on and ignores SIGTERM, which SIGTERM to the program
# still ends at once, the interpreter and what it started with it.

source "$(dirname "$0")/lib.sh"

# One Yes or No question, saved under the name $1.
save_as() {
  qx_past_title
  qx_begin_questions
  qx_question "Hidden ?" 1 " 2 )" n
  qx_end_questions
  qx_save_as "$1"
}

expect_complete_files() {
  [ "$(od -An -c <"$QX_DIR/$1.QE1" | tr -s ' ')" = "$(printf '1,0,1,0\r\n"?","Hidden ?"\r\n' | od -An -c | tr -s ' ')" ] ||
    qx_fail "$1.QE1 holds $(od -An -c <"$QX_DIR/$1.QE1")"
  [ "$(od -An -c <"$QX_DIR/$1.QUE" | tr -s ' ')" = "$(printf '? Hidden ?\n\r\n' | od -An -c | tr -s ' ')" ] ||
    qx_fail "$1.QUE holds $(od -An -c <"$QX_DIR/$1.QUE")"
}

# COMSPEC names a script that records its arguments, its folder and the
# files it found complete.
recorder=$(mktemp -d)
QX_ALL_DIRS+=("$recorder")
cat >"$recorder/shell" <<'SCRIPT'
#!/bin/sh
{ printf '%s|' "$@"; echo; pwd; cat ONE.QUE; } >"$(dirname "$0")/record"
exit 3
SCRIPT
chmod +x "$recorder/shell"
QX_EXTRA_ENV=("COMSPEC=$recorder/shell")
qx_start
save_as one
qx_wait_saved one
[ -f "$recorder/record" ] || qx_fail "the interpreter did not run"
[ "$(sed -n 1p "$recorder/record")" = "/C|attrib +h *.QE1|" ] ||
  qx_fail "the interpreter got: $(sed -n 1p "$recorder/record")"
[ "$(sed -n 2p "$recorder/record")" = "$QX_DIR" ] || qx_fail "the interpreter ran in $(sed -n 2p "$recorder/record")"
[ "$(sed -n 3p "$recorder/record")" = "? Hidden ?" ] || qx_fail "the questionnaire file was not complete before the hide step"
expect_complete_files ONE
qx_keys q
[ "$(qx_status)" = 0 ] || qx_fail "exit status $(qx_status) after a save through COMSPEC"
qx_stop

# No COMSPEC: the program hides the files itself; the save returns to the menu.
QX_EXTRA_ENV=()
qx_start
save_as two
qx_wait_saved two
expect_complete_files TWO
qx_keys q
[ "$(qx_status)" = 0 ] || qx_fail "exit status $(qx_status) after a save without COMSPEC"
qx_stop

# COMSPEC names a program that does not exist.
QX_EXTRA_ENV=("COMSPEC=$recorder/missing")
qx_start
save_as three
qx_wait_for "Illegal function call in module QXGEN    at address "
qx_wait_for "Hit any key to return to system"
expect_complete_files THREE
qx_press_until_exit a
[ "$(qx_status)" = 255 ] || qx_fail "exit status $(qx_status) with a missing interpreter"
qx_expect_stty_restored
qx_stop

# COMSPEC names an interpreter that sleeps and ignores hang-ups and SIGTERM.
cat >"$recorder/slow" <<'SCRIPT'
#!/bin/sh
trap '' HUP TERM
dir=$(dirname "$0")
echo $$ >"$dir/slow.pid"
sleep 60 &
echo $! >"$dir/sleep.pid"
wait
SCRIPT
chmod +x "$recorder/slow"
QX_EXTRA_ENV=("COMSPEC=$recorder/slow")
qx_start
save_as four
deadline=$((SECONDS + QX_TIMEOUT))
until [ -s "$recorder/sleep.pid" ]; do
  [ "$SECONDS" -lt "$deadline" ] || qx_fail "the slow interpreter did not start"
  sleep 0.05
done
start=$(date +%s%N)
kill -s TERM "$(qx_pid)"
[ "$(qx_status)" = $((128 + 15)) ] || qx_fail "exit status $(qx_status) after SIGTERM during the hide step"
took_ms=$((($(date +%s%N) - start) / 1000000))
[ "$took_ms" -lt 3000 ] || qx_fail "SIGTERM took $took_ms ms to end the program"
qx_expect_stty_restored
for pidfile in slow.pid sleep.pid; do
  pid=$(cat "$recorder/$pidfile")
  deadline=$((SECONDS + QX_TIMEOUT))
  while kill -0 "$pid" 2>/dev/null && ! grep -q '^State:.*Z' "/proc/$pid/status" 2>/dev/null; do
    [ "$SECONDS" -lt "$deadline" ] || qx_fail "the hide step's $pidfile process $pid lives on"
    sleep 0.05
  done
done
expect_complete_files FOUR
echo "hide step: ok"
