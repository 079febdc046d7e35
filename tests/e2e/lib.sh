# Helpers for the end-to-end tests: run the built qxgen in a private tmux
# server, type keys, wait for texts and look at the pane.
#
# Usage in a test:   source "$(dirname "$0")/lib.sh"; qx_start; ...; qx_stop
#
# Environment: QXGEN, the program to run (set by ctest); QX_TIMEOUT, the
# seconds a wait may take (10); QX_COLS, QX_ROWS and QX_TERM, the pane's
# size (80x25) and TERM (xterm-256color); QX_SHELL_LINE, when set, makes the
# pane write "rc=STATUS" at the cursor after the program, as a shell would.

set -u

QX_TIMEOUT=${QX_TIMEOUT:-10}
QX_RUN=0        # number of the current run, part of the server name
QX_SOCKET=""    # private tmux server of the current run
QX_DIR=""       # its scratch folder, the program's working folder
QX_ALL_DIRS=()
QX_ALL_SOCKETS=()
QX_ESC=$'\e'
QX_EXTRA_ENV=() # NAME=value entries added to the program's environment

qx_tmux() { tmux -L "$QX_SOCKET" -f /dev/null "$@"; }

qx_cleanup() {
  local socket dir
  for socket in "${QX_ALL_SOCKETS[@]+"${QX_ALL_SOCKETS[@]}"}"; do
    tmux -L "$socket" -f /dev/null kill-server 2>/dev/null
    rm -f "${TMUX_TMPDIR:-/tmp}/tmux-$(id -u)/$socket"
  done
  for dir in "${QX_ALL_DIRS[@]+"${QX_ALL_DIRS[@]}"}"; do
    rm -rf "$dir"
  done
}
trap qx_cleanup EXIT

# Prints what the pane shows, then ends the test as failed.
qx_fail() {
  echo "FAIL: $*" >&2
  if [ -n "$QX_SOCKET" ]; then
    echo "--- pane:" >&2
    qx_tmux capture-pane -p 2>/dev/null | cat -A >&2
    echo "---" >&2
  fi
  exit 1
}

# Starts qxgen in a fresh 80x25 server. The pane runs a small script that
# saves the terminal's settings before and after the program and its exit
# status, then stays open so the last screen can still be captured.
# With an argument, the program's standard output goes to that file of the
# scratch folder ("|closed": to a pipe that nobody reads any more).
qx_start() {
  local stdout_file=${1:-}
  : "${QXGEN:?QXGEN must name the qxgen program}"
  command -v tmux >/dev/null || qx_fail "tmux is not installed"
  QX_RUN=$((QX_RUN + 1))
  QX_SOCKET="qx$$-$QX_RUN"
  QX_DIR=$(mktemp -d)
  QX_ALL_SOCKETS+=("$QX_SOCKET")
  QX_ALL_DIRS+=("$QX_DIR")
  cat >"$QX_DIR/run.sh" <<'EOF'
ulimit -c 0
stty -g >stty.before
if [ "$QX_STDOUT" = "|closed" ]; then
  # Standard output is a pipe whose reader has gone.
  { sh -c 'echo $$ >qxgen.pid; exec "$QXGEN"'; echo $? >status.tmp; } | head -c 0
elif [ -n "$QX_STDOUT" ]; then
  sh -c 'echo $$ >qxgen.pid; exec "$QXGEN" >"$QX_STDOUT"'
  echo $? >status.tmp
else
  sh -c 'echo $$ >qxgen.pid; exec "$QXGEN"'
  echo $? >status.tmp
fi
stty -g >stty.after
# As a shell would go on: its next output at the cursor.
[ -z "$QX_SHELL_LINE" ] || printf 'rc=%s' "$(cat status.tmp)"
mv status.tmp status
exec sleep 3600
EOF
  qx_tmux new-session -d -x "${QX_COLS:-80}" -y "${QX_ROWS:-25}" -c "$QX_DIR" \
    env -u LC_ALL -u LC_CTYPE -u COMSPEC TERM="${QX_TERM:-xterm-256color}" LANG=C.UTF-8 QXGEN="$QXGEN" \
    QX_STDOUT="$stdout_file" QX_SHELL_LINE="${QX_SHELL_LINE:-}" \
    ${QX_EXTRA_ENV[@]+"${QX_EXTRA_ENV[@]}"} \
    ASAN_OPTIONS="${ASAN_OPTIONS:-handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0}" \
    sh "$QX_DIR/run.sh" || qx_fail "tmux would not start"
  qx_wait_file qxgen.pid
}

# Ends the current run's server.
qx_stop() {
  qx_tmux kill-server 2>/dev/null
  QX_SOCKET=""
}

# Waits until the scratch folder holds the file $1.
qx_wait_file() {
  local deadline=$((SECONDS + QX_TIMEOUT))
  until [ -s "$QX_DIR/$1" ]; do
    [ "$SECONDS" -lt "$deadline" ] || qx_fail "timed out waiting for the file $1"
    sleep 0.05
  done
}

qx_pid() { cat "$QX_DIR/qxgen.pid"; }

# Waits until the process $1 has gone.
qx_wait_pid_gone() {
  local deadline=$((SECONDS + QX_TIMEOUT))
  while kill -0 "$1" 2>/dev/null; do
    [ "$SECONDS" -lt "$deadline" ] || qx_fail "process $1 did not end"
    sleep 0.05
  done
}

# Waits until the process $1 is stopped for job control.
qx_wait_stopped() {
  local deadline=$((SECONDS + QX_TIMEOUT))
  until [[ "$(cat "/proc/$1/stat")" == *") T "* ]]; do
    [ "$SECONDS" -lt "$deadline" ] || qx_fail "SIGTSTP did not stop the program"
    sleep 0.05
  done
}

# The exit status of qxgen as its shell saw it (128+N: killed by signal N).
qx_status() {
  qx_wait_file status
  cat "$QX_DIR/status"
}

# Presses the key $1 every 0.2 s until the program has ended: for a wait
# that first empties the key queue after a pause of its own.
qx_press_until_exit() {
  local deadline=$((SECONDS + QX_TIMEOUT))
  until [ -s "$QX_DIR/status" ]; do
    [ "$SECONDS" -lt "$deadline" ] || qx_fail "the program did not end on '$1'"
    qx_keys "$1"
    sleep 0.2
  done
}

# Keys, as tmux send-keys names them (a, Escape, Up, F5, C-c ...).
qx_keys() { qx_tmux send-keys "$@"; }
# Literal text.
qx_type() { qx_tmux send-keys -l -- "$1"; }

# The whole pane as text, or one row of it (1..25); -e adds the colours.
qx_screen() { qx_tmux capture-pane -p "$@"; }
qx_row() {
  local row=$1
  shift
  qx_tmux capture-pane -p "$@" -S $((row - 1)) -E $((row - 1))
}

# Waits until the text $1 shows on the pane, or on row $2 if given. Blanks
# at the end of a row count, so a prompt such as " 1 ) " can be waited for.
qx_wait_for() {
  local text=$1 row=${2:-} deadline=$((SECONDS + QX_TIMEOUT)) shown
  while :; do
    if [ -n "$row" ]; then shown=$(qx_row "$row" -N); else shown=$(qx_screen -N); fi
    case "$shown" in *"$text"*) return 0 ;; esac
    [ "$SECONDS" -lt "$deadline" ] || qx_fail "timed out waiting for '$text'${row:+ on row $row}"
    sleep 0.05
  done
}

# From the title screen to the main menu: any key, then the menu's last line.
qx_past_title() {
  qx_wait_for "[PAUSED]" 23
  qx_keys a
  qx_wait_for "Command:" 11
}

# From the main menu into question entry: the entry menu's first choice,
# then the wait for the prompt of the question that comes next ($1, " 1 )"
# unless given).
qx_begin_questions() {
  qx_keys 3
  qx_wait_for "1   Begin New or Add to Existing Questionnaire"
  qx_keys 1
  qx_wait_for "${1:- 1 )}"
}

# Ends the question text at the prompt with Enter and gives the question the
# kind $1 from the kind menu (3: Input; 1: Yes or No, whose question about a
# branch gets the key $3, N unless given), then waits for the next prompt $2.
qx_close_question() {
  local kind=$1 next=$2 branch=${3:-N}
  qx_keys Enter
  qx_wait_for " (5) Date"
  qx_keys "$kind"
  if [ "$kind" = 1 ]; then
    qx_wait_for "Have it branch off"
    qx_keys "$branch"
  fi
  qx_wait_for "$next"
}

# Types the question $1 at its prompt; the rest as for qx_close_question.
qx_question() {
  qx_type "$1"
  shift
  qx_close_question "$@"
}

# Enter at an empty question prompt: back to the main menu.
qx_end_questions() {
  qx_keys Enter
  qx_wait_for "Command:" 11
}

# From the title screen: the one Input question $1, then the main menu.
qx_one_question() {
  qx_past_title
  qx_begin_questions
  qx_question "$1" 3 " 2 )"
  qx_end_questions
}

# From the main menu: Save under the name $1, confirmed with y.
qx_save_as() {
  qx_keys 2
  qx_wait_for "Save as:"
  qx_type "$1"
  qx_keys Enter
  qx_wait_for "[Y/n]:"
  qx_keys y
}

# After qx_save_as NAME ($1): the hide step has ended and the main menu,
# which clears the screen, is back.
qx_wait_saved() {
  qx_wait_gone "Save as $1.QUE"
  qx_wait_for "Command:" 11
}

# From the main menu: Load of the name $1, confirmed with y.
qx_load() {
  qx_keys 1
  qx_wait_for "Which Questionnaire Do You Wish To Load?"
  qx_type "$1"
  qx_keys Enter
  qx_wait_for "is this correct [Y/n]:"
  qx_keys y
}

# From the title screen: a Load of a name that has no files.
qx_load_missing() {
  qx_past_title
  qx_load NOPE
}

# Waits until the text $1 is gone from the pane.
qx_wait_gone() {
  local text=$1 deadline=$((SECONDS + QX_TIMEOUT))
  while :; do
    case "$(qx_screen)" in *"$text"*) ;; *) return 0 ;; esac
    [ "$SECONDS" -lt "$deadline" ] || qx_fail "timed out waiting for '$text' to go"
    sleep 0.05
  done
}

# An extended regular expression for the foreground code tmux reports for
# PC palette colour $1 (as a bright or normal ANSI colour, or from the
# 256-colour set).
qx_color_re() {
  local ansi=(0 4 2 6 1 5 3 7)  # PC order to ANSI order
  local n=$1 base
  base=${ansi[$((n % 8))]}
  if [ "$n" -lt 8 ]; then
    printf '(3%s|38;5;%s)' "$base" "$base"
  else
    printf '(9%s|38;5;%s)' "$base" "$((base + 8))"
  fi
}

# Succeeds when row $1 shows the text $2 in colour $3: the colour is set
# (possibly followed by a background code) right before the text.
qx_row_has_color() {
  local row=$1 text=$2 color=$3 pattern
  pattern="${QX_ESC}\\[$(qx_color_re "$color")m(${QX_ESC}\\[4[0-9]m)*$(printf '%s' "$text" | sed 's/[][\.*^$(){}?+|/]/\\&/g')"
  qx_row "$row" -e | grep -qE -- "$pattern"
}

qx_expect_color() {
  qx_row_has_color "$@" || qx_fail "row $1 does not show '$2' in colour $3: $(qx_row "$1" -e | cat -v)"
}

# The file $1 of the scratch folder holds exactly the bytes $2 (a printf
# format).
qx_expect_bytes() {
  local want
  want=$(printf "$2" | od -An -tx1)
  [ -f "$QX_DIR/$1" ] || qx_fail "$1 was not written: $(ls -A "$QX_DIR")"
  [ "$(od -An -tx1 <"$QX_DIR/$1")" = "$want" ] ||
    qx_fail "$1 holds $(od -An -c <"$QX_DIR/$1")"
}

# The terminal settings are the same after the run as before it.
qx_expect_stty_restored() {
  qx_wait_file stty.after
  cmp -s "$QX_DIR/stty.before" "$QX_DIR/stty.after" ||
    qx_fail "terminal settings changed: $(cat "$QX_DIR/stty.before") -> $(cat "$QX_DIR/stty.after")"
}

# CPU ticks (user + system) the process $1 has used so far.
qx_cpu_ticks() {
  local stat
  stat=$(cat "/proc/$1/stat") || return 1
  stat=${stat##*) }  # past the command name, which may hold blanks
  set -- $stat
  echo $((${12} + ${13}))
}
