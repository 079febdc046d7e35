# qxsurvey's files tried as a neighbour on a shared machine would try them:
# the program runs as a user who is not root (nobody), the neighbour's links
# and files are made by another user. A database and the files beside it
# are for the user alone whatever the umask (for the folder's group too in
# a set-group-ID folder); a link or a file that the neighbour planted in a
# sticky folder that everybody may write to is refused with status 2; export
# and report write only regular files, never the neighbour's there, and
# never take over the mode of a file that is not the user's.

source "$(dirname "$0")/survey_lib.sh"
if [ "$(id -u)" != 0 ]; then
  echo "SKIP: needs root to act as two other users"
  exit 77
fi
command -v setpriv >/dev/null || qx_fail "setpriv is not installed"
user=65534   # who runs qxsurvey
other=65533  # the neighbour
chmod 755 "$QXS_DIR"
cd "$QXS_DIR" || exit 1
umask 022

as_user() { setpriv --reuid=$user --regid=$user --clear-groups "$@"; }
as_other() { setpriv --reuid=$other --regid=$other --clear-groups "$@"; }
mode() { stat -c %a "$1"; }
# Runs qxsurvey as the user: its status, standard error in err.
run() { as_user "$QXSURVEY" "$@" >out 2>err; }
expect_refused() {  # what the message names, the command line...
  local names=$1
  shift
  run "$@" && qx_fail "$* succeeded"
  [ $? = 2 ] || qx_fail "$* ended with another status than 2: $(cat err)"
  grep -qF -- "$names" err || qx_fail "$* said: $(cat err)"
}

install -d -o $user -g $user -m 755 own
printf ': Your name ?\n\r\n? Coming ?\n\r\n' > own/P.QUE

# --- Private whatever the umask -----------------------------------------------
run invite own/P.QUE -n 1 || qx_fail "invite failed: $(cat err)"
[ "$(mode own/P.db)" = 600 ] || qx_fail "the database has mode $(mode own/P.db)"
as_other cat own/P.db >/dev/null 2>&1 && qx_fail "the neighbour reads the answers"
QXS_AS=(setpriv --reuid=$user --regid=$user --clear-groups)
qxs_serve own/P.QUE --listen 127.0.0.1:0
QXS_AS=()
for side in -wal -shm; do
  [ "$(mode own/P.db$side)" = 600 ] || qx_fail "P.db$side has mode $(mode own/P.db$side)"
done
# Without read access the neighbour cannot hold the server's writes back.
as_other cat own/P.db-shm >/dev/null 2>&1 && qx_fail "the neighbour opens P.db-shm"
kill -TERM "$QXS_SERVER"
wait "$QXS_SERVER" || qx_fail "serve ended with $?: $(cat serve.log)"
# In a folder that passes its group on, the group shares the database.
install -d -o $user -g $user -m 2770 team
cp own/P.QUE team/
run invite team/P.QUE -n 1 || qx_fail "invite in the group's folder failed: $(cat err)"
[ "$(stat -c %a:%g team/P.db)" = "660:$user" ] || qx_fail "team/P.db is $(stat -c %a:%g team/P.db)"

# --- Links planted in a shared sticky folder ------------------------------------
install -d -m 1777 shared
install -d -o $user -g $user -m 700 own/private
ln -s "$QXS_DIR/own/private/new.db" shared/OTHER.db
chown -h $other shared/OTHER.db
expect_refused "shared/OTHER.db: a symbolic link that another user made in a folder that everybody may write to" \
  invite own/P.QUE -n 1 --db shared/OTHER.db
[ -e own/private/new.db ] && qx_fail "a database was made where the planted link leads"
# One's own link there is followed.
as_user ln -s "$QXS_DIR/own/private/mine.db" shared/MINE.db
run invite own/P.QUE -n 1 --db shared/MINE.db || qx_fail "one's own link was refused: $(cat err)"
[ -s own/private/mine.db ] || qx_fail "no database where one's own link leads"
# A planted link for a file beside the database.
run invite own/P.QUE -n 1 --db shared/S.db || qx_fail "invite into the shared folder failed: $(cat err)"
as_other ln -s "$QXS_DIR/own/private/wal" shared/S.db-wal
expect_refused "shared/S.db-wal: a symbolic link that another user made" invite own/P.QUE -n 1 --db shared/S.db
[ -e own/private/wal ] && qx_fail "a file was made where the planted side link leads"
rm shared/S.db-wal

# --- Files planted in a shared sticky folder ------------------------------------
as_other sh -c 'umask 0; : > shared/SURVEY.db'
expect_refused "shared/SURVEY.db: a file that another user owns in a folder that everybody may write to" \
  serve own/P.QUE --db shared/SURVEY.db --listen 127.0.0.1:0
[ -s shared/SURVEY.db ] && qx_fail "answers went into the neighbour's file"
as_other sh -c 'umask 0; : > shared/S.db-shm'
expect_refused "shared/S.db-shm: a file that another user owns" invite own/P.QUE -n 1 --db shared/S.db
# Root is refused the same.
"$QXSURVEY" invite own/P.QUE -n 1 --db shared/SURVEY.db >out 2>err && qx_fail "root wrote into the neighbour's file"
grep -qF "a file that another user owns" err || qx_fail "root was told: $(cat err)"
[ "$(stat -c %s:%a:%u shared/S.db-shm)" = "0:666:$other" ] || qx_fail "the planted file was changed"

# --- What export and report write -------------------------------------------------
as_other mkfifo -m 666 shared/out.csv
setpriv --reuid=$other --regid=$other --clear-groups cat shared/out.csv >got &
reader=$!
QXS_PIDS+=("$reader")
expect_refused "cannot write shared/out.csv: not a regular file" export own/P.QUE -o shared/out.csv
timeout 2 sh -c ': > shared/out.csv'  # lets the reader go
wait "$reader"
[ -s got ] && qx_fail "the neighbour's pipe got the answers"
as_other sh -c 'umask 0; echo theirs > shared/pub.html'
expect_refused "cannot write shared/pub.html: a file that another user owns in a folder that everybody may write to" \
  report own/P.QUE --html shared/pub.html
"$QXSURVEY" report own/P.QUE --html shared/pub.html >out 2>err && qx_fail "root wrote over the neighbour's page"
[ "$(cat shared/pub.html):$(stat -c %a:%u shared/pub.html)" = "theirs:666:$other" ] ||
  qx_fail "the neighbour's page was changed"
# Elsewhere another user's file is replaced by one's own, with a new file's mode.
install -d -m 755 pages
echo theirs > pages/pub.html
chown $other pages/pub.html
chmod 666 pages/pub.html
"$QXSURVEY" report own/P.QUE --html pages/pub.html 2>err || qx_fail "report --html failed: $(cat err)"
[ "$(stat -c %a:%u pages/pub.html)" = "644:0" ] || qx_fail "the page is $(stat -c %a:%u pages/pub.html)"
grep -q '<html' pages/pub.html || qx_fail "no page written"
# Standard output stays an output.
run export own/P.QUE -o - || qx_fail "export -o - failed: $(cat err)"
grep -q '^response,' out || qx_fail "export -o - wrote: $(cat out)"
run export own/P.QUE -o /dev/stdout || qx_fail "export -o /dev/stdout failed: $(cat err)"
grep -q '^response,' out || qx_fail "export -o /dev/stdout wrote: $(cat out)"
echo "survey files: ok"
