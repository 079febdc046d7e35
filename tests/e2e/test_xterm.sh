# The program in real terminal emulators besides tmux, black on white as a
# light colour scheme has it: xterm under Xvfb (TERM=xterm-256color and
# xterm), and GNU screen with its default settings inside it. The title and
# the main menu match the tmux capture cell by cell (text and colours);
# every cell of the grid shows the program's black, also where GNU screen
# (no bce) would have left the terminal's own; the line-input cursor takes
# the colour of the text under it; after each way out the rows above the
# shell's line keep the program's colours and the rest is in the
# terminal's own, cursor colour included.
#
# xterm writes its screen with colours to a file on a key (print-immediate);
# the backgrounds are read from its pixels, since neither xterm's print nor
# tmux's capture shows the background of erased cells.

source "$(dirname "$0")/lib.sh"

for tool in Xvfb xterm xdotool screen python3; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed (./x installs it)"
    exit 77
  fi
done
cells_py="$(dirname "$0")/terminal_cells.py"

X_DIR=$(mktemp -d)
QX_ALL_DIRS+=("$X_DIR")
X_PIDS=()
x_cleanup() {
  local pid
  for pid in "${X_PIDS[@]+"${X_PIDS[@]}"}"; do kill "$pid" 2>/dev/null; done
  qx_cleanup
}
trap x_cleanup EXIT

# A private X server on a free display. Without -noreset it resets each time
# its last client leaves (an xterm stopped between runs), and the next xterm
# that comes during the reset cannot open the display.
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp -noreset 3>"$X_DIR/display" >"$X_DIR/xvfb.log" 2>&1 &
X_PIDS+=($!)
deadline=$((SECONDS + QX_TIMEOUT))
until [ -s "$X_DIR/display" ]; do
  [ "$SECONDS" -lt "$deadline" ] || qx_fail "Xvfb did not start: $(cat "$X_DIR/xvfb.log")"
  sleep 0.05
done
export DISPLAY=":$(cat "$X_DIR/display")"

X_WIN=""
X_RUN=0
# Starts xterm (TERM=$1) running qxgen in a fresh folder, inside GNU screen
# when $2 is "screen"; after the program the pane's shell writes "rc=STATUS".
x_start() {
  local term=$1 inner=${2:-}
  X_RUN=$((X_RUN + 1))
  X_WORK="$X_DIR/run$X_RUN"
  mkdir -p "$X_WORK"
  cat >"$X_WORK/program.sh" <<EOS
cd "$X_WORK"
echo "\$TERM" >term
"$QXGEN"
printf 'rc=%s' \$?
exec sleep 3600
EOS
  printf 'startup_message off\n' >"$X_WORK/screenrc"
  if [ "$inner" = screen ]; then
    printf 'exec screen -c "%s" sh "%s"\n' "$X_WORK/screenrc" "$X_WORK/program.sh" >"$X_WORK/run.sh"
  else
    printf 'exec sh "%s"\n' "$X_WORK/program.sh" >"$X_WORK/run.sh"
  fi
  env -u LC_ALL -u LC_CTYPE -u COMSPEC -u STY LANG=C.UTF-8 SCREENDIR="$X_WORK/screens" \
    xterm -geometry 80x25+0+0 -fg black -bg white -tn "$term" -u8 +sb -title "qx$X_RUN" \
    -xrm '*printModeImmediate: 2' -xrm '*printOptsImmediate: 1' \
    -xrm "*printFileImmediate: $X_WORK/print" \
    -xrm '*VT100.translations: #override <Key>F12: print-immediate()' \
    -e sh "$X_WORK/run.sh" >"$X_WORK/xterm.log" 2>&1 &
  X_PIDS+=($!)
  X_XTERM=$!
  deadline=$((SECONDS + QX_TIMEOUT))
  until X_WIN=$(xdotool search --name "^qx$X_RUN\$" 2>/dev/null | head -1) && [ -n "$X_WIN" ]; do
    [ "$SECONDS" -lt "$deadline" ] || qx_fail "xterm did not start: $(cat "$X_WORK/xterm.log")"
    sleep 0.1
  done
  # Keys go where the pointer is (no window manager): xterm takes them as
  # typed, which it does not for events sent to it (and it hides its cursor
  # where it is told to accept those).
  xdotool mousemove --window "$X_WIN" 100 100
}

x_stop() {
  kill "$X_XTERM" 2>/dev/null
  wait "$X_XTERM" 2>/dev/null
}

x_keys() { xdotool key "$@" 2>/dev/null; }
x_type() { xdotool type -- "$1" 2>/dev/null; }

# Writes what xterm shows, with colours, to $X_WORK/shot.
x_print() {
  rm -f "$X_WORK"/print*
  local deadline=$((SECONDS + QX_TIMEOUT)) tries=0
  until compgen -G "$X_WORK/print*" >/dev/null; do
    [ "$SECONDS" -lt "$deadline" ] || qx_fail "xterm printed nothing"
    # Again now and then: a key pressed while xterm was busy may be lost.
    [ $((tries++ % 10)) = 0 ] && x_keys F12
    sleep 0.05
  done
  sleep 0.1
  cat "$X_WORK"/print* >"$X_WORK/shot"
}

# Waits until xterm shows the text $1.
x_wait_for() {
  local deadline=$((SECONDS + QX_TIMEOUT))
  while :; do
    x_print
    grep -qF -- "$1" <(python3 "$cells_py" cells "$X_WORK/shot") && return 0
    [ "$SECONDS" -lt "$deadline" ] || x_fail "timed out waiting for '$1' in xterm"
    sleep 0.2
  done
}

# Presses Space every 0.3 s until the shell's "rc=" shows: for the wait that
# first empties the key queue after a pause of its own.
x_press_until_ended() {
  local deadline=$((SECONDS + QX_TIMEOUT))
  while :; do
    x_keys space
    sleep 0.3
    x_print
    grep -q "^rc=" <(python3 "$cells_py" cells "$X_WORK/shot") && return 0
    [ "$SECONDS" -lt "$deadline" ] || x_fail "the program did not end on Space"
  done
}

x_fail() {
  echo "--- xterm shows:" >&2
  python3 "$cells_py" cells "$X_WORK/shot" >&2
  python3 "$cells_py" pixels "$DISPLAY" "$X_WIN" >&2
  qx_fail "$@"
}

# The cells of the grid as mostly white ("w") or not ("#"), and the cells
# that hold a pixel of the colour $1 on the last line.
x_pixels() { python3 "$cells_py" pixels "$DISPLAY" "$X_WIN" "$@"; }

# Every cell of the grid on the program's black.
x_expect_all_black() {
  if x_pixels | grep -q w; then x_fail "$1: some cells show the terminal's own background"; fi
}

# The tmux reference: the title and the menu as cells.
qx_start
qx_wait_for "[PAUSED]" 23
qx_screen -e >"$X_DIR/tmux.title"
qx_keys a
qx_wait_for "Command:" 11
qx_screen -e >"$X_DIR/tmux.menu"
qx_keys Q
qx_stop
python3 "$cells_py" cells "$X_DIR/tmux.title" >"$X_DIR/want.title"
python3 "$cells_py" cells "$X_DIR/tmux.menu" >"$X_DIR/want.menu"

# The light cyan of the program's text as the cursor colour (rgb:55/ff/ff).
cursor_colour=55ffff

for setup in "xterm-256color" "xterm" "xterm-256color screen"; do
  # shellcheck disable=SC2086
  set -- $setup
  x_start "$1" "${2:-}"
  label="TERM=$1${2:+ in GNU screen (TERM=$(cat "$X_WORK/term" 2>/dev/null))}"
  x_wait_for "[PAUSED]"
  python3 "$cells_py" cells "$X_WORK/shot" >"$X_WORK/got.title"
  diff "$X_DIR/want.title" "$X_WORK/got.title" >&2 || x_fail "$label: the title differs from tmux"
  x_expect_all_black "$label, title"

  x_keys a
  x_wait_for "Command:"
  python3 "$cells_py" cells "$X_WORK/shot" >"$X_WORK/got.menu"
  diff "$X_DIR/want.menu" "$X_WORK/got.menu" >&2 || x_fail "$label: the menu differs from tmux"
  x_expect_all_black "$label, menu"

  if [ -z "${2:-}" ]; then
    # Quit: the whole window in the terminal's own colours again.
    x_keys q
    x_wait_for "rc=0"
    python3 "$cells_py" colored "$X_WORK/shot" || x_fail "$label: a program colour after Quit"
    # The shell's cursor stands after "rc=0", drawn in the text's colour.
    if x_pixels | sed '1s/^\(....\)#/\1w/' | grep -q '#'; then
      x_fail "$label: program colours left after Quit"
    fi
  else
    # Ctrl+C in a line input: the rows above the shell's line keep the
    # program's black, the rest is the terminal's own.
    x_keys 1
    x_wait_for "Do You Wish To Load?"
    x_type "half"
    x_keys ctrl+c
    x_wait_for "Hit any key to return to system"
    hit_row=$(python3 "$cells_py" cells "$X_WORK/shot" | grep -n "Hit any key" | cut -d: -f1)
    x_press_until_ended
    # The shell's cursor stands after "rc=0", drawn in the text's colour.
    x_pixels | sed "$((hit_row + 1))s/^\(....\)#/\1w/" >"$X_WORK/pixels"
    for ((row = 1; row <= 25; row++)); do
      line=$(sed -n "${row}p" "$X_WORK/pixels")
      if [ "$row" -le "$hit_row" ]; then
        [ "$line" = "$(printf '#%.0s' {1..80})" ] || x_fail "$label: row $row lost the program's black: $line"
      else
        [ "$line" = "$(printf 'w%.0s' {1..80})" ] || x_fail "$label: row $row not in the terminal's own colours: $line"
      fi
    done
  fi
  x_stop
done

# The line-input cursor in the colour of the text under it (xterm: a box
# or underline in the cursor colour), and the terminal's own cursor colour
# after the program.
x_start xterm-256color
x_wait_for "[PAUSED]"
x_keys a
x_wait_for "Command:"
x_keys 3
x_wait_for "Begin New or Add"
x_keys 1
x_wait_for " 1 )"
x_type "abcdef"
x_keys Left Left Left
x_wait_for "abcdef"
sleep 0.3
row=$(python3 "$cells_py" cells "$X_WORK/shot" | grep -n "abcdef" | cut -d: -f1)
col=$(( $(python3 "$cells_py" cells "$X_WORK/shot" | sed -n "${row}p" | cut -d'|' -f1 | grep -ob "abcdef" | cut -d: -f1) + 4 ))
x_pixels "$cursor_colour" | grep -q "^color:.* $row,$col\b" ||
  x_fail "no cursor in the text's colour under 'd' at $row,$col: $(x_pixels "$cursor_colour" | tail -1)"
x_keys ctrl+c
x_wait_for "Hit any key to return to system"
x_press_until_ended
sleep 0.2
[ "$(x_pixels "$cursor_colour" | tail -1)" = "color: " ] || x_fail "the program's cursor colour stayed after the end"
x_stop
echo PASS
