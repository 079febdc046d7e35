# The ways out through the report: a failed Load on the screen waits for a
# key and ends with 255; with standard output redirected the report goes
# there and the program ends at once; a signal during the wait for the key
# still ends the program by that signal. The terminal is given back each time.

source "$(dirname "$0")/lib.sh"

report="File not found in module QXGEN    at address "

qx_start
qx_load_missing
qx_wait_for "$report"
qx_wait_for "Hit any key to return to system"
qx_press_until_exit Space
status=$(qx_status)
[ "$status" = 255 ] || qx_fail "exit status $status after the report, wanted 255"
qx_expect_stty_restored
qx_stop

qx_start report.txt
qx_load_missing
status=$(qx_status)
[ "$status" = 255 ] || qx_fail "exit status $status with the report redirected, wanted 255"
grep -qF "$report" "$QX_DIR/report.txt" || qx_fail "no report in the redirected output"
! grep -qF "Hit any key" "$QX_DIR/report.txt" || qx_fail "the redirected report waited for a key"
qx_expect_stty_restored
qx_stop

qx_start
qx_load_missing
qx_wait_for "Hit any key to return to system"
kill -s TERM "$(qx_pid)"
status=$(qx_status)
[ "$status" = 143 ] || qx_fail "exit status $status after SIGTERM at the report, wanted 143"
qx_expect_stty_restored
qx_stop
echo PASS
