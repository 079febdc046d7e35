# ./x run on a fresh clone, started from another folder: it builds both
# programs (saying so), starts qxgen in the folder it was run from, so that a
# save lands there and not in the clone, and once built it starts again
# without a word.

source "$(dirname "$0")/lib.sh"
: "${QX_SOURCE_DIR:?QX_SOURCE_DIR must name the source tree}"
command -v git >/dev/null || { echo "SKIP: git is not installed"; exit 77; }

# The source tree as a clone of it holds it: the files git knows and the new
# ones it would take, without any build.
work=$(mktemp -d)
QX_ALL_DIRS+=("$work")
clone=$work/clone
mkdir "$clone"
git -C "$QX_SOURCE_DIR" ls-files -z --cached --others --exclude-standard |
  tar -C "$QX_SOURCE_DIR" --null -T - --ignore-failed-read -cf - 2>/dev/null | tar -C "$clone" -xf - ||
  qx_fail "could not copy the source tree"
[ ! -e "$clone/build" ] || qx_fail "the copy holds a build folder"

# The pane's program is ./x run; its standard error goes to x.err in the
# folder it runs in.
cat >"$work/x-run.sh" <<EOF
exec "$clone/x" run 2>>x.err
EOF
chmod +x "$work/x-run.sh"

# The first run builds (a minute or two on a busy machine), then the title.
QXGEN="$work/x-run.sh" qx_start
QX_TIMEOUT=540 qx_wait_for "[PAUSED]" 23
grep -q "Building qxgen and qxsurvey in build/default" "$QX_DIR/x.err" ||
  qx_fail "the first run did not say what it builds: $(cat "$QX_DIR/x.err")"
for program in qxgen qxsurvey; do
  [ -x "$clone/build/default/$program" ] || qx_fail "./x run did not build $program"
done
"$clone/build/default/qxsurvey" --version | grep -q '^qxsurvey ' || qx_fail "the built qxsurvey does not run"

qx_keys a
qx_wait_for "Command:" 11
qx_begin_questions
qx_question "Where are you ?" 3 " 2 )"
qx_end_questions
qx_save_as where
qx_wait_saved where
qx_keys q
[ "$(qx_status)" = 0 ] || qx_fail "exit status $(qx_status) after Quit"
for file in WHERE.QE1 WHERE.QUE; do
  [ -f "$QX_DIR/$file" ] || qx_fail "$file is not in the folder ./x was run from: $(ls "$QX_DIR")"
done
saved_in_clone=$(find "$clone" -iname 'where.*' -print)
[ -z "$saved_in_clone" ] || qx_fail "the save went into the clone: $saved_in_clone"
qx_stop

# Once built: the title at once, and nothing on standard error.
QXGEN="$work/x-run.sh" qx_start
qx_past_title
qx_keys q
[ "$(qx_status)" = 0 ] || qx_fail "exit status $(qx_status) after Quit of the second run"
[ ! -s "$QX_DIR/x.err" ] || qx_fail "a run with everything built said: $(cat "$QX_DIR/x.err")"
echo "x run: ok"
