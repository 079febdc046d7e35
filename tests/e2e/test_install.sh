# cmake --install puts the program, its command interpreter, the manual page
# and the README under the prefix, and the installed program finds its
# interpreter there: a save runs the hide step without error. Without the
# interpreter the same save ends with "Illegal function call", which shows
# the installed one is the one that ran.

source "$(dirname "$0")/lib.sh"

build_dir=$(dirname "$QXGEN")
prefix=$(mktemp -d)
QX_ALL_DIRS+=("$prefix")
cmake --install "$build_dir" --prefix "$prefix" >/dev/null || qx_fail "cmake --install failed"

for file in bin/qxgen libexec/qxgen/qxgen-cmd share/man/man1/qxgen.1 share/doc/qxgen/README.md \
    bin/qxsurvey share/man/man1/qxsurvey.1; do
  [ -f "$prefix/$file" ] || qx_fail "not installed: $file"
done
[ -x "$prefix/bin/qxgen" ] && [ -x "$prefix/libexec/qxgen/qxgen-cmd" ] || qx_fail "programs not executable"

save_one_question() {
  qx_past_title
  qx_keys 3
  qx_wait_for "1   Begin New"
  qx_keys 1
  qx_wait_for " 1 )"
  qx_type "Your name ?"
  qx_keys Enter
  qx_wait_for " (5) Date"
  qx_keys 3
  qx_wait_for " 2 )"
  qx_keys Enter
  qx_wait_for "Command:" 11
  qx_keys 2
  qx_wait_for "Save as:"
  qx_type "inst"
  qx_keys Enter
  qx_wait_for "[Y/n]:"
  qx_keys y
}

QXGEN="$prefix/bin/qxgen"
qx_start
save_one_question
qx_wait_gone "Save as inst.QUE"
qx_wait_for "Command:" 11
[ -f "$QX_DIR/INST.QE1" ] && [ -f "$QX_DIR/INST.QUE" ] || qx_fail "the save wrote no files"
qx_keys q
[ "$(qx_status)" = 0 ] || qx_fail "exit status $(qx_status) after Quit"
qx_stop

rm "$prefix/libexec/qxgen/qxgen-cmd"
qx_start
save_one_question
qx_wait_for "Illegal function call in module QXGEN"
qx_press_until_exit a
[ "$(qx_status)" = 255 ] || qx_fail "exit status $(qx_status) without the interpreter"
qx_stop
echo "install: ok"
