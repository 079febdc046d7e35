# A whole run on the real terminal: title, main menu, keys that only redraw
# it, the credits screen, Quit. The program must leave a blank screen, exit
# with 0 and give the terminal back as it found it.

source "$(dirname "$0")/lib.sh"

qx_start

qx_wait_for "[PAUSED]" 23
qx_wait_for "Questionnaire Generator V1.01" 9
qx_expect_color 9 "QUILLBEX Questionnaire Generator V1.01" 4
qx_expect_color 23 "[PAUSED]" 4

qx_keys a
qx_wait_for "Command:" 11
qx_wait_for "Menu:" 3
qx_expect_color 1 "VERSION 1.01" 14
qx_expect_color 3 "Menu:" 11
qx_expect_color 4 "1" 15
qx_expect_color 4 ") Load A Questionnaire" 11
qx_expect_color 10 "Q" 15
qx_expect_color 11 "Command:" 11
[ -z "$(qx_row 23)" ] || qx_fail "the title is still on row 23"

# Waiting at the menu costs no CPU time.
before=$(qx_cpu_ticks "$(qx_pid)")
sleep 1
after=$(qx_cpu_ticks "$(qx_pid)")
[ $((after - before)) -le 1 ] || qx_fail "idle at the menu used $((after - before)) ticks in 1 s"

# Keys that name no command redraw the menu. Escape needs its own moment,
# or the next key would make it an Alt combination.
qx_keys x
qx_keys Escape
sleep 0.2
qx_keys Up
qx_keys 6
qx_wait_for "Main Programmer:" 1
qx_expect_color 1 "Main Programmer:" 11
qx_expect_color 9 "Debuggers:" 11

# F5 is one key (ESC [ 1 5 ~): read as single bytes, its "1" would start the
# Load dialog instead of returning to the menu, and "6" would not show the
# credits again.
qx_keys F5
qx_wait_for "Command:" 11
qx_keys 6
qx_wait_for "Main Programmer:" 1
qx_keys Down
qx_wait_for "Command:" 11

qx_keys Q
status=$(qx_status)
[ "$status" = 0 ] || qx_fail "exit status $status, wanted 0"
[ -z "$(qx_screen | tr -d ' \n')" ] || qx_fail "the screen is not blank after Quit"
qx_expect_stty_restored
qx_stop
echo PASS
