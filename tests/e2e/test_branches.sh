# Branch questions on the real terminal: with --branches, a Yes-or-No
# question and two branch questions are typed and saved; with
# QXGEN_BRANCHES=1 the file is loaded again (no pause) and saved again byte
# for byte; plain qxgen loads it showing each branch question with a pause,
# and its save drops them.

source "$(dirname "$0")/lib.sh"
: "${QXGEN:?QXGEN must name the qxgen program}"

quit() {
  qx_keys Q
  status=$(qx_status) || exit 1
  [ "$status" = 0 ] || qx_fail "exit status $status after Quit"
}

plain_qxgen=$QXGEN
wrapper_dir=$(mktemp -d)
QX_ALL_DIRS+=("$wrapper_dir")
printf '#!/bin/sh\nexec "%s" --branches "$@"\n' "$plain_qxgen" >"$wrapper_dir/qxgen"
chmod +x "$wrapper_dir/qxgen"

tea_save='2,0,1,0\r\n"?","Do you like tea ?"\r\n"+"\r\n2\r\n":","Which tea ?"\r\n"?","With milk ?"\r\n"+"\r\n":","What is your first name ?"\r\n'
tea_que='? Do you like tea ?\n\r\n+: Which tea ?\n\r\n+? With milk ?\n\r\n: What is your first name ?\n\r\n'

# --- The command line ----------------------------------------------------------
help=$(TERM=dumb setsid -w "$plain_qxgen" --help </dev/null 2>&1) || qx_fail "--help failed"
[[ $help == *"--branches"*"QXGEN_BRANCHES=1"* ]] || qx_fail "--help does not name the mode: $help"
# --branches stands alone; what follows it, or a --branches after another
# option, is named.
while read -r named args; do
  # shellcheck disable=SC2086
  err=$(TERM=dumb setsid -w "$plain_qxgen" $args </dev/null 2>&1 >/dev/null)
  status=$?
  [ "$status" = 2 ] && [ "$err" = "qxgen: unexpected argument \"$named\" (see qxgen --help)" ] ||
    qx_fail "'$args' ended with $status: $err"
done <<'EOF'
extra --branches extra
--branches --branches --branches
--branches --help --branches
--help --branches --help
EOF

# --- Typed and saved with --branches -----------------------------------------
QXGEN=$wrapper_dir/qxgen
qx_start
qx_past_title
qx_begin_questions
qx_question "Do you like tea ?" 1 "Type in the branch questions below (an empty line ends them)." y
qx_wait_for " 1.1 ) "
qx_question "Which tea ?" 3 " 1.2 ) "
# A Yes-or-No branch question has no branch prompt of its own.
qx_type "With milk ?"
qx_keys Enter
qx_wait_for " (5) Date"
qx_keys 1
qx_wait_for " 1.3 ) "
qx_screen | grep -c "Have it branch off" | grep -qx 1 || qx_fail "a branch question had a branch prompt"
qx_keys Enter
qx_wait_for " 2 )"
qx_question "What is your first name ?" 3 " 3 )"
qx_end_questions
# The listing: the branch questions under their question, before its wait.
qx_keys 4
qx_wait_for "Q:  1.2 ) With milk ?"
qx_keys a
qx_wait_for "Q:  2 ) What is your first name ?"
qx_keys a
qx_wait_gone "Q:  1 ) "
qx_save_as tea
qx_wait_saved tea
qx_expect_bytes TEA.QE1 "$tea_save"
qx_expect_bytes TEA.QUE "$tea_que"
quit
typed_dir=$QX_DIR
qx_stop

# --- Loaded and saved again with QXGEN_BRANCHES=1 ------------------------------
QXGEN=$plain_qxgen
QX_EXTRA_ENV=(QXGEN_BRANCHES=1)
qx_start
cp "$typed_dir/TEA.QE1" "$QX_DIR/"
qx_past_title
qx_load tea
# No pause: the main menu is back without another key.
qx_wait_gone "You wish to load"
qx_wait_for "Command:" 11
qx_save_as again
qx_wait_saved again
qx_expect_bytes AGAIN.QE1 "$tea_save"
qx_expect_bytes AGAIN.QUE "$tea_que"
quit
qx_stop

# --- Plain qxgen: each branch question shown, a pause after each ---------------
QX_EXTRA_ENV=()
qx_start
cp "$typed_dir/TEA.QE1" "$QX_DIR/"
qx_past_title
qx_load tea
qx_wait_for ": 0  0  1  0  0" 16
qx_wait_for "Which tea ?" 15
sleep 0.3
qx_row 17 | grep -q "With milk" && qx_fail "the second branch question came without a key"
# x: the key that ends a pause stays for the main menu, which draws itself again.
qx_keys x
qx_wait_for "? 1  0  1  0  0" 18
qx_wait_for "With milk ?" 17
sleep 0.3
qx_row 17 | grep -qx "With milk ?" || qx_fail "the load ended without a key after the last branch question"
qx_keys x
qx_wait_gone "With milk ?"
qx_wait_for "Command:" 11
qx_save_as plain
qx_wait_saved plain
qx_expect_bytes PLAIN.QE1 '2,0,3,0\r\n"?","Do you like tea ?"\r\n":","What is your first name ?"\r\n'
qx_expect_bytes PLAIN.QUE '? Do you like tea ?\n\r\n: What is your first name ?\n\r\n'
quit
qx_expect_stty_restored
qx_stop

echo PASS
