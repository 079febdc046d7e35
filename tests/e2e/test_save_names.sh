# Names and files a save or a load meets on the real terminal: a current
# folder deeper than any typed name may be still takes a save; a double quote
# cannot be typed into a question; a named pipe or a folder given as the save
# file is refused at once on Load, and SIGTERM ends the long read of a huge
# file; and a link that another user planted in a
# shared sticky folder does not redirect the save of a user who is not root.

source "$(dirname "$0")/lib.sh"

# --- A current folder of 150 characters and more --------------------------------
deep_base=$(mktemp -d)
QX_ALL_DIRS+=("$deep_base")
deep="$deep_base/$(printf 'd%.0s' {1..150})"
mkdir "$deep"
TMPDIR=$deep qx_start
[ "${#QX_DIR}" -gt 150 ] || qx_fail "the folder is only ${#QX_DIR} characters deep"
qx_one_question "Deep ?"
qx_save_as deep
qx_wait_saved deep
[ -f "$QX_DIR/DEEP.QE1" ] && [ -f "$QX_DIR/DEEP.QUE" ] || qx_fail "the save in a deep folder wrote no files"
qx_keys q
[ "$(qx_status)" = 0 ] || qx_fail "exit status $(qx_status) after a save in a deep folder"
qx_stop

# --- The double quote is refused in a question ------------------------------------
qx_start
qx_one_question 'Say "hi", ok ?'
qx_save_as quote
qx_wait_saved quote
[ "$(cat "$QX_DIR/QUOTE.QE1")" = "$(printf '1,0,1,0\r\n":","Say hi, ok ?"\r')" ] ||
  qx_fail "QUOTE.QE1 holds $(od -An -c <"$QX_DIR/QUOTE.QE1")"
qx_keys q
qx_stop

# --- Load of a named pipe or a folder ---------------------------------------------
for kind in pipe folder; do
  qx_start
  if [ "$kind" = pipe ]; then mkfifo "$QX_DIR/SPECIAL.QE1"; else mkdir "$QX_DIR/SPECIAL.QE1"; fi
  qx_past_title
  qx_load special
  qx_wait_for "Path/File access error in module QXGEN"
  qx_press_until_exit a
  [ "$(qx_status)" = 255 ] || qx_fail "exit status $(qx_status) after loading a $kind"
  qx_stop
done

# --- A stop signal during the long read of a huge sparse file -------------------
qx_start
truncate -s 50G "$QX_DIR/HUGE.QE1"
qx_past_title
qx_load huge
sleep 0.5
[ ! -e "$QX_DIR/status" ] || qx_fail "the load of 50 GB ended by itself with $(qx_status)"
start=$(date +%s%N)
kill -s TERM "$(qx_pid)"
[ "$(qx_status)" = $((128 + 15)) ] || qx_fail "exit status $(qx_status) after SIGTERM during a long read"
took_ms=$((($(date +%s%N) - start) / 1000000))
[ "$took_ms" -lt 1000 ] || qx_fail "SIGTERM took $took_ms ms to end a long read"
qx_expect_stty_restored
qx_stop

# --- A planted link in a shared sticky folder, as a user who is not root ----------
if [ "$(id -u)" != 0 ]; then
  echo "save names: ok (the planted-link run needs root to set up two users)"
  exit 0
fi
user=65534   # the runner
other=65533  # the neighbour who planted the link
wrapper_dir=$(mktemp -d)
QX_ALL_DIRS+=("$wrapper_dir")
real_qxgen=$QXGEN
cat >"$wrapper_dir/as-user" <<SCRIPT
#!/bin/sh
# Set up in the run's folder, then run qxgen there as the user.
chmod 755 .
mkdir -m 1777 shared
printf 'important\n' >important.txt
chown $user:$user important.txt
ln -s ../important.txt shared/FOO.QE1
chown -h $other:$other shared/FOO.QE1
chown $user "\$(tty)"
cd shared
exec setpriv --reuid=$user --regid=$user --clear-groups "$real_qxgen"
SCRIPT
chmod 755 "$wrapper_dir/as-user"
QXGEN="$wrapper_dir/as-user"
qx_start
qx_one_question "Planted ?"
qx_save_as foo
qx_wait_for "Path/File access error in module QXGEN"
[ "$(cat "$QX_DIR/important.txt")" = important ] || qx_fail "the planted link redirected the save"
[ -L "$QX_DIR/shared/FOO.QE1" ] || qx_fail "the planted link was replaced"
qx_press_until_exit a
[ "$(qx_status)" = 255 ] || qx_fail "exit status $(qx_status) after the planted link"
# The work went to the rescue file, the user's own.
qx_wait_for "qxgen: unsaved work written to $QX_DIR/shared/RESCUE.QE1"
[ "$(stat -c %u "$QX_DIR/shared/RESCUE.QE1")" = "$user" ] || qx_fail "the rescue file is not the user's"
qx_stop
QXGEN=$real_qxgen
echo "save names: ok"
