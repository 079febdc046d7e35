# After every way out the screen stays as the program left it and the shell
# carries on on the row below the program's last text: the pane writes
# "rc=STATUS" where its cursor is, as a shell would. Also: a closed standard
# output is no crash, and a terminal that cannot place the cursor is refused.

source "$(dirname "$0")/lib.sh"

QX_SHELL_LINE=1

# The rows 1..$1 of the pane, as text.
qx_rows_above() { qx_screen | head -n "$1"; }

# After the program ended: the shell's output starts row $1 (a shell may
# first name the signal that ended the program, then "rc=$2" on the next
# row), and the rows above it are those saved in $3.
qx_expect_shell_line() {
  local row=$1 status=$2 above=$3
  qx_wait_for "rc=$status"
  case "$(qx_row "$row")" in
    "rc=$status"*) ;;
    "") qx_fail "row $row is empty: the shell did not carry on there" ;;
    *) case "$(qx_row $((row + 1)))" in "rc=$status"*) ;; *) qx_fail "rc=$status is not on row $row or below it" ;; esac ;;
  esac
  [ "$(qx_rows_above $((row - 1)))" = "$above" ] || qx_fail "the rows above the shell's line changed"
}

# After the report's "Hit any key to return to system": a key ends the
# program with status $1 and the shell goes on on the row below that line.
expect_shell_after_report() {
  local hit_row above
  qx_wait_for "Hit any key to return to system"
  hit_row=$(qx_screen | grep -n "Hit any key to return to system" | cut -d: -f1)
  above=$(qx_rows_above "$hit_row")
  qx_press_until_exit Space
  qx_expect_shell_line $((hit_row + 1)) "$1" "$above"
}

# Quit clears the screen: the shell starts at the top.
qx_start
qx_past_title
qx_keys Q
qx_expect_shell_line 1 0 ""
qx_stop

# The fatal-error report: its last key takes a line end, the shell goes on
# below "Hit any key to return to system".
qx_start
qx_load_missing
expect_shell_after_report 255
qx_stop

# Ctrl+C in a line input: the same tail after "*Break*".
qx_start
qx_past_title
qx_keys 1
qx_wait_for "Do You Wish To Load?"
qx_type half
qx_keys C-c
expect_shell_after_report 0
qx_stop

# Signals at the main menu, whose cursor stands after "Command: " on row 11:
# the shell takes the row below. A crash signal too.
for signal in TERM HUP INT SEGV; do
  qx_start
  qx_past_title
  above=$(qx_rows_above 11)
  kill -s "$signal" "$(qx_pid)"
  qx_expect_shell_line 12 $((128 + $(kill -l "$signal"))) "$above"
  qx_stop
done

# A stop for job control: while stopped, the terminal's cursor stands on the
# row below the menu, in column 1.
qx_start
qx_past_title
pid=$(qx_pid)
kill -s TSTP "$pid"
qx_wait_stopped "$pid"
cursor=$(qx_tmux display -p '#{cursor_y} #{cursor_x}')
[ "$cursor" = "11 0" ] || qx_fail "the cursor stands at $cursor (row col, from 0) while stopped, wanted 11 0"
kill -s CONT "$pid"
qx_wait_for "Command:" 11
kill -s TERM "$pid"
qx_status >/dev/null
qx_stop

# Standard output a pipe that nobody reads: the report is lost, but the
# program ends with 255, not by SIGPIPE.
QX_SHELL_LINE=
qx_start "|closed"
qx_load_missing
status=$(qx_status)
[ "$status" = 255 ] || qx_fail "exit status $status with standard output closed, wanted 255"
qx_expect_stty_restored
qx_stop

# A terminal that cannot place the cursor: said on standard error, 255.
scratch=$(mktemp -d)
QX_ALL_DIRS+=("$scratch")
qx_start
pane_tty=$(qx_tmux display -p '#{pane_tty}')
TERM=dumb "$QXGEN" <"$pane_tty" >"$pane_tty" 2>"$scratch/err"
status=$?
[ "$status" = 255 ] || qx_fail "exit status $status on TERM=dumb, wanted 255"
grep -qF "qxgen: this terminal (TERM=dumb) cannot place the cursor" "$scratch/err" ||
  qx_fail "unexpected message on TERM=dumb: $(cat "$scratch/err")"
qx_stop
echo PASS
