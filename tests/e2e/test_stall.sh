# A terminal that stops reading (a frozen link, a suspended emulator): the
# tmux server is stopped, the program is made to repaint until its writes
# wait, and SIGTERM still ends it within a second, with the rescue file
# written for the unsaved question.

source "$(dirname "$0")/lib.sh"

qx_start
qx_past_title
qx_begin_questions
qx_question "Do you operate a BBS ?" 3 " 2 )"

pid=$(qx_pid)
server=$(qx_tmux display -p '#{pid}')
kill -s STOP "$server"
# Each SIGCONT repaints the whole screen; nothing reads it any more.
for ((i = 0; i < 400; i++)); do
  kill -s CONT "$pid"
  sleep 0.005
done
kill -s TERM "$pid"
deadline=$((SECONDS + 2))
while kill -0 "$pid" 2>/dev/null; do
  if [ "$SECONDS" -ge "$deadline" ]; then
    kill -s CONT "$server"
    qx_fail "SIGTERM did not end the program while the terminal was stalled"
  fi
  sleep 0.05
done
kill -s CONT "$server"
[ -f "$QX_DIR/RESCUE.QE1" ] || qx_fail "no rescue file after the stop"
grep -qF "Do you operate a BBS ?" "$QX_DIR/RESCUE.QE1" || qx_fail "the rescue file lacks the question"
status=$(qx_status)
[ "$status" = 143 ] || qx_fail "exit status $status, wanted 143"
qx_stop
echo PASS
