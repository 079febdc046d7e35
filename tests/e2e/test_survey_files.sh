# qxsurvey's files tried as a neighbour on a shared machine would try them:
# the program runs as a user who is not root (nobody), the neighbour's links
# and files are made by another user. A database and the files beside it
# are for the user alone whatever the umask (for the folder's group too in
# a set-group-ID folder); a link or a file that the neighbour planted in a
# sticky folder that everybody may write to is refused with status 2; export
# and report write only regular files, never the neighbour's there, and
# never take over the mode of a file that is not the user's.

set -u
: "${QXSURVEY:?}"
fail() { echo "FAIL: $*" >&2; exit 1; }
if [ "$(id -u)" != 0 ]; then
  echo "SKIP: needs root to act as two other users"
  exit 77
fi
command -v setpriv >/dev/null || fail "setpriv is not installed"
user=65534   # who runs qxsurvey
other=65533  # the neighbour
dir=$(mktemp -d)
server=""
reader=""
cleanup() {
  for pid in $server $reader; do
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  rm -rf "$dir"
}
trap cleanup EXIT
chmod 755 "$dir"
cd "$dir" || exit 1
umask 022

as_user() { setpriv --reuid=$user --regid=$user --clear-groups "$@"; }
as_other() { setpriv --reuid=$other --regid=$other --clear-groups "$@"; }
mode() { stat -c %a "$1"; }
# Runs qxsurvey as the user: its status, standard error in err.
run() { as_user "$QXSURVEY" "$@" >out 2>err; }
expect_refused() {  # what the message names, the command line...
  local names=$1
  shift
  run "$@" && fail "$* succeeded"
  [ $? = 2 ] || fail "$* ended with another status than 2: $(cat err)"
  grep -qF -- "$names" err || fail "$* said: $(cat err)"
}

install -d -o $user -g $user -m 755 own
printf ': Your name ?\n\r\n? Coming ?\n\r\n' > own/P.QUE

# --- Private whatever the umask -----------------------------------------------
run invite own/P.QUE -n 1 || fail "invite failed: $(cat err)"
[ "$(mode own/P.db)" = 600 ] || fail "the database has mode $(mode own/P.db)"
as_other cat own/P.db >/dev/null 2>&1 && fail "the neighbour reads the answers"
setpriv --reuid=$user --regid=$user --clear-groups "$QXSURVEY" serve own/P.QUE --listen 127.0.0.1:0 \
  >serve.out 2>serve.log &
server=$!
for _ in $(seq 100); do
  grep -q '^Open http' serve.out && break
  sleep 0.05
done
grep -q '^Open http' serve.out || fail "serve did not start: $(cat serve.log)"
for side in -wal -shm; do
  [ "$(mode own/P.db$side)" = 600 ] || fail "P.db$side has mode $(mode own/P.db$side)"
done
# Without read access the neighbour cannot hold the server's writes back.
as_other cat own/P.db-shm >/dev/null 2>&1 && fail "the neighbour opens P.db-shm"
kill -TERM "$server"
wait "$server" || fail "serve ended with $?: $(cat serve.log)"
server=""
# In a folder that passes its group on, the group shares the database.
install -d -o $user -g $user -m 2770 team
cp own/P.QUE team/
run invite team/P.QUE -n 1 || fail "invite in the group's folder failed: $(cat err)"
[ "$(stat -c %a:%g team/P.db)" = "660:$user" ] || fail "team/P.db is $(stat -c %a:%g team/P.db)"

# --- Links planted in a shared sticky folder ------------------------------------
install -d -m 1777 shared
install -d -o $user -g $user -m 700 own/private
ln -s "$dir/own/private/new.db" shared/OTHER.db
chown -h $other shared/OTHER.db
expect_refused "shared/OTHER.db: a symbolic link that another user made in a folder that everybody may write to" \
  invite own/P.QUE -n 1 --db shared/OTHER.db
[ -e own/private/new.db ] && fail "a database was made where the planted link leads"
# One's own link there is followed.
as_user ln -s "$dir/own/private/mine.db" shared/MINE.db
run invite own/P.QUE -n 1 --db shared/MINE.db || fail "one's own link was refused: $(cat err)"
[ -s own/private/mine.db ] || fail "no database where one's own link leads"
# A planted link for a file beside the database.
run invite own/P.QUE -n 1 --db shared/S.db || fail "invite into the shared folder failed: $(cat err)"
as_other ln -s "$dir/own/private/wal" shared/S.db-wal
expect_refused "shared/S.db-wal: a symbolic link that another user made" invite own/P.QUE -n 1 --db shared/S.db
[ -e own/private/wal ] && fail "a file was made where the planted side link leads"
rm shared/S.db-wal

# --- Files planted in a shared sticky folder ------------------------------------
as_other sh -c 'umask 0; : > shared/SURVEY.db'
expect_refused "shared/SURVEY.db: a file that another user owns in a folder that everybody may write to" \
  serve own/P.QUE --db shared/SURVEY.db --listen 127.0.0.1:0
[ -s shared/SURVEY.db ] && fail "answers went into the neighbour's file"
as_other sh -c 'umask 0; : > shared/S.db-shm'
expect_refused "shared/S.db-shm: a file that another user owns" invite own/P.QUE -n 1 --db shared/S.db
# Root is refused the same.
"$QXSURVEY" invite own/P.QUE -n 1 --db shared/SURVEY.db >out 2>err && fail "root wrote into the neighbour's file"
grep -qF "a file that another user owns" err || fail "root was told: $(cat err)"
[ "$(stat -c %s:%a:%u shared/S.db-shm)" = "0:666:$other" ] || fail "the planted file was changed"

# --- What export and report write -------------------------------------------------
as_other mkfifo -m 666 shared/out.csv
setpriv --reuid=$other --regid=$other --clear-groups cat shared/out.csv >got &
reader=$!
expect_refused "cannot write shared/out.csv: not a regular file" export own/P.QUE -o shared/out.csv
timeout 2 sh -c ': > shared/out.csv'  # lets the reader go
wait "$reader"
reader=""
[ -s got ] && fail "the neighbour's pipe got the answers"
as_other sh -c 'umask 0; echo theirs > shared/pub.html'
expect_refused "cannot write shared/pub.html: a file that another user owns in a folder that everybody may write to" \
  report own/P.QUE --html shared/pub.html
"$QXSURVEY" report own/P.QUE --html shared/pub.html >out 2>err && fail "root wrote over the neighbour's page"
[ "$(cat shared/pub.html):$(stat -c %a:%u shared/pub.html)" = "theirs:666:$other" ] ||
  fail "the neighbour's page was changed"
# Elsewhere another user's file is replaced by one's own, with a new file's mode.
install -d -m 755 pages
echo theirs > pages/pub.html
chown $other pages/pub.html
chmod 666 pages/pub.html
"$QXSURVEY" report own/P.QUE --html pages/pub.html 2>err || fail "report --html failed: $(cat err)"
[ "$(stat -c %a:%u pages/pub.html)" = "644:0" ] || fail "the page is $(stat -c %a:%u pages/pub.html)"
grep -q '<html' pages/pub.html || fail "no page written"
# Standard output stays an output.
run export own/P.QUE -o - || fail "export -o - failed: $(cat err)"
grep -q '^response,' out || fail "export -o - wrote: $(cat out)"
run export own/P.QUE -o /dev/stdout || fail "export -o /dev/stdout failed: $(cat err)"
grep -q '^response,' out || fail "export -o /dev/stdout wrote: $(cat out)"
echo "survey files: ok"
