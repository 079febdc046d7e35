# A terminal smaller than 80x25 shows a notice instead of the grid; keys go on
# working meanwhile, and growing back repaints the whole screen.

source "$(dirname "$0")/lib.sh"

qx_start
qx_past_title

qx_tmux resize-window -x 70 -y 20
qx_wait_for "this one is 70x20." 1
qx_wait_gone "Command:"

# Typed while the display waits: the credits open unseen.
qx_keys 6
qx_tmux resize-window -x 60 -y 25
qx_wait_for "this one is 60x25." 1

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
echo PASS
