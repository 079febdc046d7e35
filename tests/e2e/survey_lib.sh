# Helpers for the end-to-end tests of qxsurvey, on top of lib.sh: a
# questionnaire file and its database in a folder of their own, and
# qxsurvey started in a private tmux server like qxgen is.
#
# Environment: QXSURVEY, the program to run (set by ctest).

source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
: "${QXSURVEY:?QXSURVEY must name the qxsurvey program}"
command -v sqlite3 >/dev/null || qx_fail "the sqlite3 command is not installed"

QXS_DIR=$(mktemp -d)  # the questionnaire, its database, the wrappers
QX_ALL_DIRS+=("$QXS_DIR")
QXS_DB="$QXS_DIR/PETS.db"
QXS_RUNS=0

# PETS.QUE as qxgen writes it: a marker, a blank, the text, LF CR LF; the
# text of question 3 holds code page 437 bytes (0x82 is e acute).
qxs_write_questionnaire() {
  printf '? Do you have a cat?\n\r\n# Your phone number?\n\r\n: Your cat'"'"'s name (caf\202)?\n\r\n; Anything else?\n\r\n@ Its birthday?\n\r\n' \
    >"$QXS_DIR/PETS.QUE"
}

# Starts "qxsurvey ask PETS.QUE ARGS..." in a fresh 80x25 tmux server, through
# the same pane script as qxgen (terminal settings and exit status saved).
qxs_start() {
  QXS_RUNS=$((QXS_RUNS + 1))
  local wrapper="$QXS_DIR/ask$QXS_RUNS.sh" arg
  {
    printf 'exec %q ask %q' "$QXSURVEY" "$QXS_DIR/PETS.QUE"
    for arg in "$@"; do printf ' %q' "$arg"; done
    printf '\n'
  } >"$wrapper"
  chmod +x "$wrapper"
  QXGEN=$wrapper qx_start
}

# Runs one SQL query on the database and prints its rows ("|" between columns).
qxs_sql() { sqlite3 -batch "$QXS_DB" "$1"; }

# Waits until the database holds $2 answers for response $1 (an answer is
# committed before the next question is drawn, so this rarely waits).
qxs_wait_answers() {
  local deadline=$((SECONDS + QX_TIMEOUT))
  until [ "$(qxs_sql "SELECT count(*) FROM answers WHERE response_id = $1")" = "$2" ]; do
    [ "$SECONDS" -lt "$deadline" ] || qx_fail "response $1 does not hold $2 answers"
    sleep 0.05
  done
}

# Processes the test started in the background, killed at its end if they
# still run.
QXS_PIDS=()
qxs_kill_background() {
  local pid
  for pid in "${QXS_PIDS[@]+"${QXS_PIDS[@]}"}"; do
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  qx_cleanup
}
trap qxs_kill_background EXIT

# Starts "qxsurvey serve ARGS..." in the background in QXS_DIR (through the
# command in the array QXS_AS, such as setpriv, when it is set) with its
# output in serve.out and its log in serve.log, and waits for the link it
# prints (http or https): QXS_SERVER is its process, QXS_PORT its port on
# 127.0.0.1.
QXS_AS=()
qxs_serve() { qxs_serve_as serve "$@"; }

# The same as server NAME, its output in NAME.out and its log in NAME.log
# (for tests of several servers at once).
qxs_serve_as() {
  local name=$1
  shift
  (cd "$QXS_DIR" && exec ${QXS_AS[@]+"${QXS_AS[@]}"} "$QXSURVEY" serve "$@" >"$name.out" 2>"$name.log") &
  QXS_SERVER=$!
  QXS_PIDS+=("$QXS_SERVER")
  QXS_PORT=""
  local deadline=$((SECONDS + QX_TIMEOUT))
  until [ -n "$QXS_PORT" ]; do
    kill -0 "$QXS_SERVER" 2>/dev/null || qx_fail "serve $name ended: $(cat "$QXS_DIR/$name.log")"
    [ "$SECONDS" -lt "$deadline" ] || qx_fail "serve $name printed no link: $(cat "$QXS_DIR/$name.log")"
    sleep 0.05
    QXS_PORT=$(sed -n 's|.*https\{0,1\}://127\.0\.0\.1:\([0-9]*\)/.*|\1|p' "$QXS_DIR/$name.out" | head -n 1)
  done
}

# A new response begun and its first question answered ("Y") at the server
# or proxy BASE (http or https, its certificate not checked) from the
# loopback address FROM, with more curl arguments after them: the status of
# the begin when it is refused, else of the answer. The cookies go in a
# file of their own in the working folder.
qxs_first_answer() {
  local base=$1 from=$2 jar form status
  shift 2
  jar=$(mktemp jar.XXXXXX)
  status=$(curl -sk --max-time 5 --interface "$from" -c "$jar" -b "$jar" -o /dev/null -w '%{http_code}' -X POST \
    -H 'Content-Type: application/x-www-form-urlencoded' "$@" "$base/start")
  [ "$status" = 303 ] || { echo "$status"; return; }
  form=$(curl -sk --max-time 5 --interface "$from" -b "$jar" "$@" "$base/q/1" |
    sed -n 's/.*name="form" value="\([^"]*\)".*/\1/p')
  curl -sk --max-time 5 --interface "$from" -b "$jar" -o /dev/null -w '%{http_code}' --data "form=$form&answer=Y" \
    "$@" "$base/q/1"
}

# The lines of the manual page qxsurvey.1 from the one matching the sed
# address START to the one matching END (default: the end of the example,
# .fi), as a reader sees them: roff's request lines dropped, its escapes of
# - and \ undone.
qxs_manual_lines() {
  sed -n "$1,${2:-/^\\.fi/}p" "$QX_SOURCE_DIR/docs/qxsurvey.1" | grep -v '^\.' | sed -e 's/\\-/-/g' -e 's/\\e/\\/g'
}
