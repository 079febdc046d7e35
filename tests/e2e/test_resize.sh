# A terminal smaller than 80x25 shows a notice instead of the grid; keys
# typed meanwhile wait and act, in order, once it is large enough; growing
# back repaints the whole screen. Ctrl+C on the notice ends the program as
# SIGINT would.

source "$(dirname "$0")/lib.sh"

qx_start
qx_past_title

qx_tmux resize-window -x 70 -y 20
qx_wait_for "70x20."
qx_wait_for "Ctrl+C to leave."
qx_wait_gone "Command:"

# Typed while the display waits: nothing happens unseen.
qx_keys 6
qx_tmux resize-window -x 60 -y 25
qx_wait_for "60x25."
sleep 0.3
qx_wait_gone "Main Programmer:"

qx_tmux resize-window -x 80 -y 25
qx_wait_for "Main Programmer:" 1
qx_wait_gone "this one is"
qx_expect_color 5 "Side Programmer:" 11
qx_expect_color 9 "Debuggers:" 11

# Larger than needed: the grid stays at the top left.
qx_tmux resize-window -x 100 -y 30
qx_keys a
qx_wait_for "Command:" 11
qx_expect_color 1 "VERSION 1.01" 14

qx_keys Q
status=$(qx_status)
[ "$status" = 0 ] || qx_fail "exit status $status, wanted 0"
qx_expect_stty_restored
qx_stop

# Started at 80x24, the most common default: keys typed before the terminal
# grows act once it has, the title first.
QX_ROWS=24 qx_start
qx_wait_for "80x24."
qx_keys a 6
sleep 0.3
qx_tmux resize-window -x 80 -y 25
qx_wait_for "Main Programmer:" 1
qx_keys Q
qx_wait_for "Command:" 11
qx_keys Q
status=$(qx_status)
[ "$status" = 0 ] || qx_fail "exit status $status after the grown start, wanted 0"
qx_stop

# q, Ctrl+C, q on the notice: the Ctrl+C ends the program as SIGINT would,
# nothing quits unseen.
QX_ROWS=24 qx_start
qx_wait_for "80x24."
qx_keys q C-c q
status=$(qx_status)
[ "$status" = $((128 + 2)) ] || qx_fail "exit status $status after Ctrl+C on the notice, wanted 130"
qx_expect_stty_restored
qx_stop
echo PASS
