# Signals from outside: SIGHUP and SIGTERM end the program by that signal,
# and so does a crash signal, with the terminal given back; SIGTSTP stops it with the terminal given back
# and SIGCONT brings the screen back whole.

source "$(dirname "$0")/lib.sh"

qx_to_menu() {
  qx_start
  qx_past_title
}

for signal in HUP TERM SEGV; do
  qx_to_menu
  kill -s "$signal" "$(qx_pid)"
  status=$(qx_status)
  wanted=$((128 + $(kill -l "$signal")))
  [ "$status" = "$wanted" ] || qx_fail "after SIG$signal the shell saw status $status, wanted $wanted"
  qx_expect_stty_restored
  qx_stop
done

# Stopped from outside: the terminal is in its own modes while the program
# waits; on continuing, the menu is drawn again over whatever was written
# meanwhile, and the program goes on reading keys.
qx_to_menu
pid=$(qx_pid)
pane_tty=$(qx_tmux display -p '#{pane_tty}')
kill -s TSTP "$pid"
qx_wait_stopped "$pid"
[ "$(stty -g <"$pane_tty")" = "$(cat "$QX_DIR/stty.before")" ] ||
  qx_fail "the terminal is not in its own modes while the program is stopped"
printf '\033[2J\033[Hscribbled while stopped' >"$pane_tty"
qx_wait_for "scribbled while stopped"
kill -s CONT "$pid"
qx_wait_gone "scribbled while stopped"
qx_wait_for "Command:" 11
qx_wait_for "VERSION 1.01" 1
qx_keys 6
qx_wait_for "Main Programmer:" 1
qx_keys a
qx_wait_for "Command:" 11
qx_keys q
status=$(qx_status)
[ "$status" = 0 ] || qx_fail "exit status $status after stop and continue, wanted 0"
qx_expect_stty_restored
qx_stop
echo PASS
