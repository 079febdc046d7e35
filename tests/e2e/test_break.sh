# Ctrl+C in a line input on the real terminal: it arrives as a key (not as a
# signal), "*Break*" stands right behind the typed text, the program waits
# for one key and ends with 0, the terminal given back. With nothing unsaved,
# no file is written (the rescue on this way out: test_rescue.sh).

source "$(dirname "$0")/lib.sh"

qx_start
qx_past_title
qx_keys 2
qx_wait_for "Save as:" 13
qx_type "half"
qx_keys C-c
qx_wait_for "Save as: half*Break*" 13
qx_wait_for "Hit any key to return to system"
qx_press_until_exit a
[ "$(qx_status)" = 0 ] || qx_fail "exit status $(qx_status) after Ctrl+C"
[ -z "$(ls "$QX_DIR" | grep -i '\.qe1\|\.que')" ] || qx_fail "files were written: $(ls "$QX_DIR")"
qx_expect_stty_restored
echo "break: ok"
