# cmake --install puts the program, the manual page and the README under the
# prefix, and nothing else; the installed program saves (hide step included)
# with COMSPEC unset, and so does the program copied alone into an empty
# folder: it needs no file of its own beside it.

source "$(dirname "$0")/lib.sh"

build_dir=$(dirname "$QXGEN")
prefix=$(mktemp -d)
QX_ALL_DIRS+=("$prefix")
cmake --install "$build_dir" --prefix "$prefix" >/dev/null || qx_fail "cmake --install failed"

for file in bin/qxgen share/man/man1/qxgen.1 share/doc/qxgen/README.md \
    bin/qxsurvey share/man/man1/qxsurvey.1; do
  [ -f "$prefix/$file" ] || qx_fail "not installed: $file"
done
[ -x "$prefix/bin/qxgen" ] || qx_fail "program not executable"
[ ! -e "$prefix/libexec" ] || qx_fail "a libexec folder was installed: $(ls -R "$prefix/libexec")"

save_one_question() {
  qx_one_question "Your name ?"
  qx_save_as inst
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

alone=$(mktemp -d)
QX_ALL_DIRS+=("$alone")
cp "$prefix/bin/qxgen" "$alone/"
rm -rf "$prefix"
QXGEN="$alone/qxgen"
qx_start
save_one_question
qx_wait_gone "Save as inst.QUE"
qx_wait_for "Command:" 11
[ -f "$QX_DIR/INST.QE1" ] && [ -f "$QX_DIR/INST.QUE" ] || qx_fail "the program copied alone wrote no files"
qx_keys q
[ "$(qx_status)" = 0 ] || qx_fail "exit status $(qx_status) after Quit of the program copied alone"
qx_stop
echo "install: ok"
