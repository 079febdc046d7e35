# qxsurvey invite prints single-use links and keeps only their tokens'
# SHA-256; qxsurvey serve --invites-only takes those links alone, shrugs off
# SIGHUP, and ends with status 0 on SIGINT. HTTP through bash's /dev/tcp,
# to 127.0.0.1 only.

set -u
: "${QXSURVEY:?}"
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v sqlite3 >/dev/null || fail "the sqlite3 command is not installed"
dir=$(mktemp -d)
server=""
cleanup() {
  if [ -n "$server" ] && kill -0 "$server" 2>/dev/null; then
    kill -KILL "$server" 2>/dev/null
    wait "$server" 2>/dev/null
  fi
  rm -rf "$dir"
}
trap cleanup EXIT
cd "$dir" || exit 1
printf '? Coming on Friday ?\n\r\n: Your name ?\n\r\n' > INV.QUE

# A wrong command line: exit 2, nothing made.
"$QXSURVEY" invite INV.QUE 2>/dev/null && fail "invite without -n succeeded"
"$QXSURVEY" invite INV.QUE -n 0 2>/dev/null && fail "invite -n 0 succeeded"
[ -e INV.db ] && fail "a wrong command line made a database"

"$QXSURVEY" invite INV.QUE -n 3 > links 2> note || fail "invite -n 3 failed: $(cat note)"
[ "$(wc -l < links)" -eq 3 ] || fail "not three links: $(cat links)"
grep -vqE '^http://127\.0\.0\.1:8080/i/[A-Za-z0-9_-]{32}$' links && fail "a link of another shape: $(cat links)"
grep -q 'numbers 1 to 3' note || fail "the note does not number them: $(cat note)"
"$QXSURVEY" invite INV.QUE -n 2 --url https://survey.example.org/ > more || fail "invite --url failed"
grep -vqE '^https://survey\.example\.org/i/[A-Za-z0-9_-]{32}$' more && fail "--url not used: $(cat more)"
[ "$(sqlite3 INV.db 'SELECT group_concat(number) FROM invitations')" = "1,2,3,4,5" ] ||
  fail "the invitations are not numbered 1 to 5"

# Only the hashes are kept.
while read -r link; do
  token=${link##*/}
  hash=$(printf '%s' "$token" | sha256sum | cut -d' ' -f1)
  [ "$(sqlite3 INV.db "SELECT count(*) FROM invitations WHERE token_hash = '$hash'")" = 1 ] ||
    fail "no hash kept for a link"
  cat INV.db INV.db-wal 2>/dev/null | grep -qaF "$token" && fail "a token is in the database file"
done < links

"$QXSURVEY" serve INV.QUE --invites-only --listen 127.0.0.1:0 > serve.out 2> serve.log &
server=$!
port=""
for _ in $(seq 100); do
  port=$(sed -n 's|.*(http://127\.0\.0\.1:\([0-9]*\)/i/\.\.\.)$|\1|p' serve.out)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || fail "serve printed no link: $(cat serve.out serve.log)"

# The status line of GET PATH.
get() {
  local reply
  exec 3<>"/dev/tcp/127.0.0.1/$port" || return 1
  printf 'GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n' "$1" >&3
  reply=$(timeout 5 cat <&3)
  exec 3<&-
  printf '%s\n' "$reply" | head -n 1 | tr -d '\r'
}

token=$(head -n 1 links | sed 's|.*/i/||')
[ "$(get "/i/$token")" = "HTTP/1.1 200 OK" ] || fail "an invitation link is not served"
[ "$(get /i/AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA)" = "HTTP/1.1 404 Not Found" ] || fail "an unknown link is not 404"
[ "$(get /)" = "HTTP/1.1 403 Forbidden" ] || fail "the first page is open to anyone"
kill -HUP "$server"
sleep 0.3
kill -0 "$server" 2>/dev/null || fail "SIGHUP ended the server"
[ "$(get "/i/$token")" = "HTTP/1.1 200 OK" ] || fail "not served after SIGHUP"
grep -q 'SIGHUP: nothing is re-read' serve.log || fail "SIGHUP is not noted in the log"

kill -INT "$server"
wait "$server"
status=$?
server=""
[ "$status" -eq 0 ] || fail "serve ended with $status on SIGINT: $(cat serve.log)"
grep -q ' GET /i/- 200 ' serve.log || fail "no log line for the link: $(cat serve.log)"
grep -qF "$token" serve.log && fail "a token reached the log"
echo "invite and serve --invites-only: ok"
