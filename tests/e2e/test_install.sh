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

# A run of $QXGEN that saves one question and quits; $1 names the program in
# the failure messages.
expect_save() {
  qx_start
  qx_one_question "Your name ?"
  qx_save_as inst
  qx_wait_saved inst
  [ -f "$QX_DIR/INST.QE1" ] && [ -f "$QX_DIR/INST.QUE" ] || qx_fail "$1 wrote no files"
  qx_keys q
  [ "$(qx_status)" = 0 ] || qx_fail "exit status $(qx_status) after Quit of $1"
  qx_stop
}

QXGEN="$prefix/bin/qxgen"
expect_save "the installed program"

alone=$(mktemp -d)
QX_ALL_DIRS+=("$alone")
cp "$prefix/bin/qxgen" "$alone/"
rm -rf "$prefix"
QXGEN="$alone/qxgen"
expect_save "the program copied alone"
echo "install: ok"
