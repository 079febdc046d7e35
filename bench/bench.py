#!/usr/bin/env python3
"""Terminal cost benchmark for qxgen.

Starts the real binary in a fresh 80x25 pty (TERM=xterm-256color,
LANG=C.UTF-8), follows a scripted session, records every byte the program
writes with its arrival time, and prints each figure beside its goal: the
median and the min-max over several runs.

    python3 bench/bench.py [path/to/qxgen] [--runs N] [--idle SECONDS]
                           [--no-strace] [--no-tmux] [--dump DIR]
                           [--term NAME] [--no-bce]

--term sets TERM for the program (xterm-256color); --no-bce makes the
emulator erase in the terminal's own background, as a terminal without
background colour erase does (use it with a TERM whose entry lacks bce,
such as screen).

Needs only Python 3 and the machine's own tools; strace (to count write()
calls) and tmux (to check the emulator below against a real terminal) are
used when installed. Run it by hand on an optimised build (RelWithDebInfo);
it is not part of the test suite. See bench/README.md for what each figure
means and how its minimum is computed.
"""

import codecs
import fcntl
import os
import re
import select
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import time

ROWS, COLS, WINDOW = 25, 80, 24
ENV = {"TERM": "xterm-256color", "LANG": "C.UTF-8", "PATH": "/usr/bin:/bin"}
EMULATOR_BCE = [True]  # --no-bce: the emulator erases in its own background
QUESTION = b"Do you operate a BBS"  # 20 printable keys, typed one at a time
QUIET = 0.03  # output counts as settled after this long without a byte
GAP = 0.0005  # pty chunks further apart than this count as separate writes


class BenchError(Exception):
    """The program did something the benchmark cannot follow."""


# ---------------------------------------------------------------------------
# Processes in a pty


def new_pty():
    master, slave = os.openpty()
    path = os.ttyname(slave)
    fcntl.ioctl(master, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLS, 0, 0))
    os.close(slave)
    return master, path


def spawn(argv, cwd):
    """Starts argv as a session leader whose controlling terminal is a new
    80x25 pty. posix_spawn (a vfork underneath) keeps the cost of starting
    out of the figures; a fork of this interpreter would add milliseconds."""
    master, path = new_pty()
    modes = termios.tcgetattr(master)
    actions = [(os.POSIX_SPAWN_OPEN, 0, path, os.O_RDWR, 0),  # becomes the controlling tty
               (os.POSIX_SPAWN_DUP2, 0, 1), (os.POSIX_SPAWN_DUP2, 0, 2),
               (os.POSIX_SPAWN_CLOSE, master)]
    env = dict(ENV, HOME=cwd)
    argv = [os.path.abspath(argv[0])] + list(argv[1:])
    here = os.getcwd()
    os.chdir(cwd)
    try:
        t0 = time.perf_counter()
        pid = os.posix_spawn(argv[0], argv, env, file_actions=actions, setsid=True)
    finally:
        os.chdir(here)
    return pid, master, t0, modes


def proc_counters(pid):
    """(CPU ns, context switches, state) of pid from /proc."""
    with open(f"/proc/{pid}/schedstat") as f:
        run_ns = int(f.read().split()[0])
    switches, state = 0, "?"
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                switches += int(line.split()[1])
            elif line.startswith("State:"):
                state = line.split()[1]
    return run_ns, switches, state


def proc_field(pid, name):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(name + ":"):
                return int(line.split()[1])
    return None


class Session:
    """One run of a program in a pty: every chunk read is kept with its time
    and fed to an emulator."""

    def __init__(self, argv, cwd, watch_pid=True):
        self.pid, self.fd, self.t0, self.modes = spawn(argv, cwd)
        self.watch_pid = watch_pid  # False under strace: pid is strace's
        self.chunks = []  # (time, bytes)
        self.emu = Emulator(EMULATOR_BCE[0])

    def _read_ready(self, timeout):
        r, _, _ = select.select([self.fd], [], [], timeout)
        if not r:
            return False
        try:
            data = os.read(self.fd, 65536)
        except OSError:
            data = b""
        if not data:
            raise EOFError
        self.chunks.append((time.perf_counter(), data))
        self.emu.feed(data)
        return True

    def settle(self, first_timeout=2.0, quiet=QUIET, expect_output=True, ran_before=None):
        """Reads until the output has stopped: the first byte within
        first_timeout (when output is expected), then quiet seconds with
        nothing. When the program is ours to watch, also waits until it has
        gone back to sleep, so that a key that draws nothing is seen through."""
        start = len(self.chunks)
        if expect_output and not self._read_ready(first_timeout):
            raise BenchError("no answer from the program")
        while self._read_ready(quiet):
            pass
        if self.watch_pid:
            deadline = time.perf_counter() + 2.0
            while time.perf_counter() < deadline:
                run_ns, _, state = proc_counters(self.pid)
                woke = ran_before is None or run_ns > ran_before
                if woke and state == "S" and run_ns == proc_counters(self.pid)[0]:
                    break
                self._read_ready(0.001)
            while self._read_ready(0.002):
                pass
        return self.chunks[start:]

    def read_until_screen(self, test, timeout=5.0):
        deadline = time.perf_counter() + timeout
        while not test(self.emu):
            if time.perf_counter() > deadline:
                raise BenchError("the expected screen never came")
            self._read_ready(0.05)
        # Whatever belongs to the same update is already in the pty.
        while self._read_ready(0.002):
            pass

    def key(self, data, expect_output=True, quiet=QUIET):
        """Sends data; returns (bytes, chunks, latency to the last byte)."""
        ran = proc_counters(self.pid)[0] if self.watch_pid else None
        t = time.perf_counter()
        os.write(self.fd, data)
        chunks = self.settle(expect_output=expect_output, quiet=quiet, ran_before=ran)
        out = b"".join(d for _, d in chunks)
        latency = chunks[-1][0] - t if chunks else float("nan")
        return out, chunks, latency

    def all_bytes(self):
        return b"".join(d for _, d in self.chunks)

    def finish(self, quit_key=b"q"):
        """Quits through the menu; returns the exit status."""
        os.write(self.fd, quit_key)
        deadline = time.perf_counter() + 5
        status = None
        while time.perf_counter() < deadline:
            try:
                self._read_ready(0.02)
            except EOFError:
                pass
            pid, st = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                status = os.waitstatus_to_exitcode(st)
                break
        if status is None:
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
        try:
            while self._read_ready(0.01):
                pass
        except EOFError:
            pass
        self.modes_restored = termios.tcgetattr(self.fd) == self.modes
        os.close(self.fd)
        return status


def chunk_groups(chunks):
    """The number of bursts in a list of chunks: chunks closer than GAP are
    taken to come from one write()."""
    groups, last = 0, None
    for t, _ in chunks:
        if last is None or t - last > GAP:
            groups += 1
        last = t
    return groups


# ---------------------------------------------------------------------------
# The terminal


GARBAGE = ("\x00", -1, -1)  # a cell of the screen as found: anything at all
SGR_FG = {30: 0, 34: 1, 32: 2, 36: 3, 31: 4, 35: 5, 33: 6, 37: 7}


class Emulator:
    """An xterm, as far as qxgen drives it. Strict: a byte or sequence it
    does not know is an error, so the figures never rest on a guess.

    Cells are (text, fg, bg); fg and bg are PC colours 0-15 or None for the
    terminal's default. The screen starts as found: every cell GARBAGE, the
    cursor shown at an unknown place, the pen unknown."""

    def __init__(self, bce=True):
        self.bce = bce
        self.cursor_color = None
        self.cells = [[GARBAGE] * COLS for _ in range(ROWS)]
        self.row = self.col = 1
        self.pos_known = False
        self.fg = self.bg = None
        self.sgr_known = False
        self.top, self.bottom = 1, ROWS
        self.autowrap = True
        self.cursor_shown = True
        self.shape = 0
        self.bells = 0
        self.decoder = codecs.getincrementaldecoder("utf-8")()
        self.pending = ""

    def feed(self, data):
        text = self.pending + self.decoder.decode(data)
        self.pending = ""
        i = 0
        while i < len(text):
            ch = text[i]
            if ch == "\x1b" and text.startswith("\x1b]", i):
                m = re.compile(r"\x1b\](12;[^\a\x1b]*|112)\a").match(text, i)
                if not m:
                    if len(text) - i < 40 and "\a" not in text[i:]:
                        self.pending = text[i:]  # cut between two reads
                        return
                    raise BenchError(f"unknown OSC {text[i:i + 20]!r}")
                body = m.group(1)
                self.cursor_color = body[3:] if body.startswith("12;") else None
                i = m.end()
                continue
            if ch == "\x1b":
                m = re.compile(r"\x1b\[([?]?)([0-9;]*)([ ]?)([@-~])").match(text, i)
                if not m:
                    if len(text) - i < 16 and re.fullmatch(r"\x1b(\[[?]?[0-9;]*[ ]?)?", text[i:]):
                        self.pending = text[i:]  # cut between two reads
                        return
                    raise BenchError(f"unknown escape {text[i:i + 12]!r}")
                self.csi(m.group(1), m.group(2), m.group(3), m.group(4))
                i = m.end()
                continue
            if ch == "\r":
                self.col = 1
            elif ch == "\n":
                self.line_feed()
            elif ch == "\b":
                self.col = max(1, min(self.col, COLS) - 1)
            elif ch == "\a":
                self.bells += 1
            elif ch < " " or ch == "\x7f":
                raise BenchError(f"unexpected control byte {ord(ch):#x}")
            else:
                self.put(ch)
            i += 1

    def line_feed(self):
        if self.row == self.bottom:
            del self.cells[self.top - 1]
            self.cells.insert(self.bottom - 1, [(" ", None, self.erase_bg())] * COLS)
        elif self.row < ROWS:
            self.row += 1

    def erase_bg(self):
        return self.bg if self.bce else None

    def put(self, ch):
        if self.col > COLS:  # pending wrap (autowrap on)
            self.col = 1
            self.line_feed()
        self.cells[self.row - 1][self.col - 1] = (ch, self.fg, self.bg)
        if self.col < COLS or self.autowrap:
            self.col += 1

    def csi(self, private, params, intermediate, final):
        args = [int(p) if p else 0 for p in params.split(";")] if params else []

        def arg(i, default=1):
            return args[i] if i < len(args) and args[i] else default

        if private:
            for a in args:
                if final not in "hl" or a not in (7, 25):
                    raise BenchError(f"unknown mode CSI ?{params}{final}")
                if a == 7:
                    self.autowrap = final == "h"
                else:
                    self.cursor_shown = final == "h"
        elif intermediate:
            if intermediate != " " or final != "q":
                raise BenchError(f"unknown sequence CSI {params}{intermediate}{final}")
            self.shape = arg(0, 0)
        elif final == "H":
            self.row, self.col = min(arg(0), ROWS), min(arg(1), COLS)
            self.pos_known = True
        elif final in "ABCDGd":
            n = arg(0)
            if final == "A":
                self.row = max(self.row - n, self.top if self.row >= self.top else 1)
            elif final == "B":
                self.row = min(self.row + n, self.bottom if self.row <= self.bottom else ROWS)
            elif final == "C":
                self.col = min(min(self.col, COLS) + n, COLS)
            elif final == "D":
                self.col = max(min(self.col, COLS) - n, 1)
            elif final == "G":
                self.col = min(n, COLS)
            else:
                self.row = min(n, ROWS)
        elif final == "K":
            if arg(0, 0) != 0:
                raise BenchError(f"unknown erase CSI {params}K")
            for c in range(min(self.col, COLS), COLS + 1):
                self.cells[self.row - 1][c - 1] = (" ", None, self.erase_bg())
        elif final == "X":
            for c in range(min(self.col, COLS), min(self.col + arg(0) - 1, COLS) + 1):
                self.cells[self.row - 1][c - 1] = (" ", None, self.erase_bg())
        elif final == "J":
            if arg(0, 0) == 2:
                self.cells = [[(" ", None, self.erase_bg())] * COLS for _ in range(ROWS)]
            elif arg(0, 0) == 0:
                for r in range(self.row, ROWS + 1):
                    for c in range(min(self.col, COLS) if r == self.row else 1, COLS + 1):
                        self.cells[r - 1][c - 1] = (" ", None, self.erase_bg())
            else:
                raise BenchError(f"unknown erase CSI {params}J")
        elif final == "m":
            for a in args or [0]:
                if a == 0:
                    self.fg = self.bg = None
                elif a in SGR_FG:
                    self.fg = SGR_FG[a]
                elif 90 <= a <= 97:
                    self.fg = SGR_FG[a - 60] + 8
                elif a == 40:
                    self.bg = 0
                elif a == 39:
                    self.fg = None
                elif a == 49:
                    self.bg = None
                else:
                    raise BenchError(f"unknown attribute {a}")
            self.sgr_known = True
        elif final == "r":
            self.top, self.bottom = arg(0), arg(1, ROWS)
            self.row, self.col = 1, 1
            self.pos_known = True
        else:
            raise BenchError(f"unknown sequence CSI {private}{params}{final}")

    def snapshot(self):
        return Picture(self)

    def text_rows(self):
        return ["".join(c[0] if c[0] != "\x00" else "?" for c in row).rstrip() for row in self.cells]


def normal(cell):
    """A blank shows the same whatever its foreground."""
    return (" ", None, cell[2]) if cell[0] == " " else cell


class Picture:
    """What the terminal shows and knows at one moment."""

    def __init__(self, emu):
        self.cells = [[normal(c) for c in row] for row in emu.cells]
        self.row, self.col = emu.row, emu.col
        self.pos_known = emu.pos_known
        self.fg, self.bg, self.sgr_known = emu.fg, emu.bg, emu.sgr_known
        self.cursor_shown, self.shape = emu.cursor_shown, emu.shape

    def rows_text(self, first, last):
        return ["".join(c[0] for c in self.cells[r - 1]).rstrip() for r in range(first, last + 1)]


# ---------------------------------------------------------------------------
# The greedy minimum


def csi_len(n, final, default=1):
    """Bytes of CSI n final, the parameter left out where it is the default."""
    return 3 if n == default else 3 + len(str(n))


def cup_len(row, col):
    return 3 + (len(str(row)) if row != 1 else 0) + (1 + len(str(col)) if col != 1 else 0)


def sgr_len(color):
    """CSI 3n m for colours 0-7, CSI 9n m for 8-15."""
    return 5


def horizontal(from_col, to_col):
    """Fewest bytes to go along a row, from a column (None: unknown)."""
    if from_col == to_col:
        return 0
    options = [csi_len(to_col, "G"), 1 + (csi_len(to_col - 1, "C") if to_col > 1 else 0)]
    if from_col is not None:
        d = to_col - from_col
        options.append(csi_len(d, "C") if d > 0 else min(-d, csi_len(-d, "D")))
    return min(options)


def motion(pen, row, col):
    """Fewest bytes of cursor motion from pen (row, col, either None when
    unknown) to (row, col). Only motions that keep to rows 1-24 and never
    scroll: CUP, VPA, CHA, CUU, CUD, CUF, CUB, BS, CR and LF above the region's
    bottom (LF keeps the column, as xterm does with newline mode off)."""
    prow, pcol = pen
    if (prow, pcol) == (row, col):
        return 0
    best = cup_len(row, col)
    verticals = [(csi_len(row, "d"), pcol)]  # VPA keeps the column
    if prow is not None:
        if prow == row:
            verticals.append((0, pcol))
        elif prow < row:
            if row <= WINDOW or prow > WINDOW:  # CUD stops at the region's bottom
                verticals.append((csi_len(row - prow, "B"), pcol))
            if row <= WINDOW:
                verticals.append((row - prow, pcol))  # LF
        else:
            verticals.append((csi_len(prow - row, "A"), pcol))
    for cost, kept_col in verticals:
        best = min(best, cost + horizontal(kept_col, col))
    return best


class Drawing:
    """A greedy drawing of one picture over another, row by row, left to
    right: each run of changed cells is reached by the cheapest motion (or by
    writing the unchanged cells in between again, where they are in the pen's
    colour), written with a colour change where its colour differs from the
    pen's, and cells that must become blank are written as blanks, erased
    with ECH, or with EL where nothing but blanks follows on the row."""

    def __init__(self, before, after, pen_row, pen_col, fg, sgr_known):
        self.before, self.after = before, after
        self.row, self.col = pen_row, pen_col
        self.fg = fg
        self.sgr_known = sgr_known
        self.cost = 0

    def glyph_len(self, cell):
        return len(cell[0].encode())

    def rewritable(self, row, col):
        """Bytes of writing cell (row, col) again, or None where that would
        change it: it must show what it should already, in the pen's colour
        unless it is blank, on the black background."""
        cell = self.after[row - 1][col - 1]
        if not self.sgr_known or self.current[row - 1][col - 1] != cell or cell[2] != 0:
            return None
        if cell[0] != " " and cell[1] != self.fg:
            return None
        return self.glyph_len(cell)

    def approach_cost(self, row, col):
        """The cheapest way to (row, col): a motion there, or a motion to a
        column x before it on the row and the cells from x up to col written
        again (x at the pen: no motion at all)."""
        best = motion((self.row, self.col), row, col)
        again = 0
        for x in range(col - 1, 0, -1):
            cost = self.rewritable(row, x)
            if cost is None:
                break
            again += cost
            if again >= best:
                break
            best = min(best, motion((self.row, self.col), row, x) + again)
        return best

    def approach(self, row, col):
        self.cost += self.approach_cost(row, col)
        self.row, self.col = row, col

    def write(self, cell):
        if cell[0] != " " and (cell[1] != self.fg or not self.sgr_known):
            # The first colour on a terminal as found also resets the other
            # attributes and sets the black background: CSI 0;40;3n m.
            self.cost += sgr_len(cell[1]) + (0 if self.sgr_known else 5)
            self.fg, self.sgr_known = cell[1], True
        self.cost += self.glyph_len(cell)
        self.current[self.row - 1][self.col - 1] = cell
        self.col = min(self.col + 1, COLS)

    def draw(self):
        self.current = [row[:] for row in self.before]
        for r in range(1, ROWS + 1):
            self.draw_row(r)
        return self

    def draw_row(self, r):
        want = self.after[r - 1]
        dirty = [c for c in range(1, COLS + 1) if self.current[r - 1][c - 1] != want[c - 1]]
        if not dirty:
            return
        last_shown = max((c for c in range(1, COLS + 1) if want[c - 1][0] != " "), default=0)
        c = dirty[0]
        while c <= COLS:
            if self.current[r - 1][c - 1] == want[c - 1]:
                c += 1
                continue
            if c > last_shown:
                # Only blanks are left: EL from the cheapest column, or each
                # run of them on its own.
                el, at = min((self.approach_cost(r, x) + 3, x) for x in range(last_shown + 1, c + 1))
                each, pen_col = self.cost_of_blank_runs(r, c)
                self.cost += min(el, each)
                self.row, self.col = r, (at if el <= each else pen_col)
                for x in range(c, COLS + 1):
                    self.current[r - 1][x - 1] = want[x - 1]
                return
            self.approach(r, c)
            if want[c - 1][0] == " ":
                end = c
                while end + 1 <= last_shown and want[end][0] == " " and self.current[r - 1][end] != want[end]:
                    end += 1
                n = end - c + 1
                ech = csi_len(n, "X")
                if ech + motion((r, c), r, end + 1) < n:
                    self.cost += ech
                    for x in range(c, end + 1):
                        self.current[r - 1][x - 1] = want[x - 1]
                else:
                    for x in range(c, end + 1):
                        self.write(want[x - 1])
                c = end + 1
            else:
                self.write(want[c - 1])
                c += 1

    def cost_of_blank_runs(self, r, c):
        """Bytes of blanking each run of cells from column c on by itself
        (spaces or ECH), and the pen's column afterwards."""
        total, pen = 0, (self.row, self.col)
        x = c
        while x <= COLS:
            if self.current[r - 1][x - 1] == self.after[r - 1][x - 1]:
                x += 1
                continue
            end = x
            while end + 1 <= COLS and self.current[r - 1][end] != self.after[r - 1][end]:
                end += 1
            n = end - x + 1
            total += motion(pen, r, x) + min(n, csi_len(n, "X"))
            pen = (r, min(end + 1, COLS) if n <= csi_len(n, "X") else x)
            x = end + 1
        return total, pen[1]

    def finish(self, cursor_shown, row, col, shape, was_shown, was_shape):
        if cursor_shown:
            self.approach(row, min(col, COLS))
            if shape != was_shape:
                self.cost += 5  # CSI n SP q
        if cursor_shown != was_shown:
            self.cost += 6  # CSI ?25h or CSI ?25l
        return self.cost


def scrolled(cells, k):
    blank = [(" ", None, 0)] * COLS
    return cells[k:WINDOW] + [blank[:] for _ in range(k)] + cells[WINDOW:]


def greedy_minimum(before, after):
    """The fewest bytes a greedy drawing needs to turn the picture before into
    the picture after: the text of every cell that changes, and the motions,
    colour changes, erases and cursor changes it cannot do without. The
    cheapest of three ways: drawing the difference, erasing the whole screen
    first (CSI 2J, after a colour that sets the black background where the
    pen is not known), or scrolling rows 1-24 by LF at row 24 first.

    Nothing here looks at what the program sent: both pictures come from the
    emulator, and the pen (cursor, colour) is where the terminal had it."""
    shown = after.cursor_shown
    end = (shown, after.row, after.col, after.shape, before.cursor_shown, before.shape)
    pen_row = before.row if before.pos_known else None
    pen_col = before.col if before.pos_known else None
    pen_col = min(pen_col, COLS) if pen_col else pen_col
    sgr_known = before.sgr_known and before.bg == 0
    ways = []
    ways.append(Drawing(before.cells, after.cells, pen_row, pen_col, before.fg, sgr_known).draw().finish(*end))
    # Erase everything: the background must be black first.
    blank = [[(" ", None, 0)] * COLS for _ in range(ROWS)]
    d = Drawing(blank, after.cells, pen_row, pen_col, before.fg, sgr_known)
    # Unknown attributes: CSI 0;40;3n m before the erase, 5 bytes more than
    # the colour alone.
    d.cost = 4 + (0 if sgr_known else 5)
    d.sgr_known = True
    d.fg = before.fg if sgr_known else None
    ways.append(d.draw().finish(*end))
    if before.pos_known and sgr_known:
        for k in range(1, WINDOW):
            d = Drawing(scrolled(before.cells, k), after.cells, WINDOW, pen_col, before.fg, True)
            d.cost = motion((pen_row, pen_col), WINDOW, pen_col) + k
            ways.append(d.draw().finish(*end))
    return min(ways)


def scroll_of(before, after):
    """How many rows 1-24 scrolled between two pictures (0 if they did not),
    judged by the rows that stayed."""
    for k in range(1, WINDOW):
        if before.cells[k:WINDOW - 2] == after.cells[:WINDOW - k - 2] and any(
                c[0] != " " for row in before.cells[k:WINDOW - 2] for c in row):
            return k
    return 0


# ---------------------------------------------------------------------------
# Checks of the emulator itself


def check_with_tmux(stream, emu_rows, label):
    """Replays stream into a real terminal (a tmux pane, 80x25, raw mode so
    that nothing is translated) and compares the text it shows."""
    sock = f"qxbench{os.getpid()}"
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "stream")
        with open(path, "wb") as f:
            f.write(stream)
        base = ["tmux", "-L", sock, "-f", "/dev/null"]
        env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8")
        script = f"stty raw -echo -opost; cat {path}; tmux -L {sock} wait-for -S shown; sleep 60"
        try:
            subprocess.run(base + ["-u", "new-session", "-d", "-x", str(COLS), "-y", str(ROWS), "sh", "-c", script],
                           check=True, env=env)
            subprocess.run(base + ["wait-for", "shown"], check=True, env=env, timeout=10)
            shown = subprocess.run(base + ["capture-pane", "-p"], check=True, env=env,
                                   capture_output=True).stdout.decode()
        finally:
            subprocess.run(base + ["kill-server"], env=env, capture_output=True)
    tmux_rows = [line.rstrip() for line in shown.split("\n")[:ROWS]]
    tmux_rows += [""] * (ROWS - len(tmux_rows))
    for r, (a, b) in enumerate(zip(emu_rows, tmux_rows), 1):
        if a != b:
            raise BenchError(f"emulator and tmux differ at {label}, row {r}: {a!r} / {b!r}")


# ---------------------------------------------------------------------------
# The session


def idle_cost(pid, seconds):
    a = proc_counters(pid)
    time.sleep(seconds)
    b = proc_counters(pid)
    return (b[0] - a[0]) / 1000, b[1] - a[1]


def expect_rows(pic, first, want, what):
    got = pic.rows_text(first, first + len(want) - 1)
    if [g.strip() for g in got] != [w.strip() for w in want]:
        raise BenchError(f"{what}: expected {want!r}, the terminal shows {got!r}")


def run_session(argv, workdir, idle_seconds=0.0, check_tmux=False):
    """One pass over the scripted session; returns (figures, session)."""
    f = {}
    s = Session(argv, workdir)
    checkpoints = []  # (label, bytes so far, emulator rows)

    def checkpoint(label):
        # Every cell on the program's black, with or without bce.
        for r, row in enumerate(s.emu.cells):
            for c, cell in enumerate(row):
                if cell[2] != 0:
                    raise BenchError(f"{label}: cell {r + 1},{c + 1} is not on black")
        if check_tmux:
            checkpoints.append((label, s.all_bytes(), s.emu.text_rows()))

    def idle(prompt):
        if idle_seconds:
            cpu, switches = idle_cost(s.pid, idle_seconds)
            f.setdefault("idle_cpu", []).append(cpu)
            f.setdefault("idle_switches", []).append(switches)
            if cpu or switches:
                print(f"idle at the {prompt}: {cpu:.0f} us CPU, {switches} context switches", file=sys.stderr)

    # The title screen on a terminal as found.
    unknown = s.emu.snapshot()
    s.read_until_screen(lambda e: e.text_rows()[22].startswith("[PAUSED]"))
    f["start_ms"] = (s.chunks[-1][0] - s.t0) * 1000
    title = s.emu.snapshot()
    f["title_bytes"] = len(s.all_bytes())
    f["title_ratio"] = f["title_bytes"] / greedy_minimum(unknown, title)
    f["title_writes_by_chunks"] = chunk_groups(s.chunks)
    if any(c == GARBAGE for row in title.cells for c in row):
        raise BenchError("the first frame left part of the old screen")
    checkpoint("title")
    idle("title")

    # Any key: the main menu, from a cleared screen.
    data, _, _ = s.key(b" ")
    menu = s.emu.snapshot()
    expect_rows(menu, 11, ["Command:"], "main menu")
    f["menu_bytes"] = len(data)
    f["menu_ratio"] = len(data) / greedy_minimum(title, menu)
    checkpoint("menu")
    idle("menu")

    # An unknown key: the menu is cleared and drawn again, the same.
    data, _, _ = s.key(b"x", expect_output=False)
    f["redraw_bytes"] = len(data)

    # Credits, and back to the menu.
    s.key(b"6")
    credits = s.emu.snapshot()
    data, _, _ = s.key(b" ")
    back = s.emu.snapshot()
    expect_rows(back, 11, ["Command:"], "menu after the credits")
    f["credits_bytes"] = len(data)
    f["credits_ratio"] = len(data) / greedy_minimum(credits, back)
    checkpoint("credits to menu")

    # Begin/Modify, add questions; the first one typed key by key.
    s.key(b"3")
    idle("begin/modify menu")
    s.key(b"1")
    idle("line input")
    echo_bytes, writes = 0, []
    for ch in QUESTION:
        data, chunks, _ = s.key(bytes([ch]))
        echo_bytes += len(data)
        writes.append(chunk_groups(chunks))
    f["echo_bytes_per_key"] = echo_bytes / len(QUESTION)
    f["echo_writes_by_chunks"] = max(writes)
    checkpoint("typed question")
    s.key(b"\r")
    s.key(b"3")  # Input: no branch prompt
    for n in range(2, 11):
        s.key(f"Question number {n}\r3".encode())
    # Ten questions: back to the main menu by itself.
    menu_again = s.emu.snapshot()
    expect_rows(menu_again, 11, ["Command:"], "menu after ten questions")

    # The listing: the first page, then each key one question more.
    data, _, _ = s.key(b"4")
    page = s.emu.snapshot()
    expect_rows(page, 12, ["Q:  1 ) " + QUESTION.decode(), " A: Input"], "listing")
    f["listing_bytes"] = len(data)
    f["listing_ratio"] = len(data) / greedy_minimum(menu_again, page)
    idle("listing")
    worst, worst_lines = None, 0
    before = page
    for n in range(2, 11):
        data, _, _ = s.key(b" ")
        after = s.emu.snapshot()
        k = scroll_of(before, after)
        if k:
            expect_rows(after, WINDOW - 2, [f"Q:  {n} ) Question number {n}", " A: Input", ""],
                        f"listing, question {n}")
            # The new lines: the rows that show other than what scrolled up
            # into them, each counted from column 1 to its last character.
            old = scrolled(before.cells, k)
            new = [t for r, t in enumerate(after.rows_text(1, WINDOW), 1)
                   if after.cells[r - 1] != old[r - 1] and t]
            overhead = len(data) - sum(len(t.encode()) for t in new)
            if worst is None or overhead > worst:
                worst, worst_lines = overhead, len(new)
        before = after
    if worst is None:
        raise BenchError("the listing never scrolled")
    f["scroll_overhead"] = worst
    f["scroll_lines"] = worst_lines
    checkpoint("listing scrolled")
    s.key(b" ")  # past the last question: the menu again
    f["rss_mb"] = proc_field(s.pid, "VmHWM") / 1024
    f["status"] = s.finish()
    restored = s.emu
    f["restored"] = (s.modes_restored and restored.autowrap and restored.cursor_shown and restored.top == 1
                     and restored.bottom == ROWS and restored.shape == 0 and restored.fg is None)
    for label, stream, rows in checkpoints:
        check_with_tmux(stream, rows, label)
    f["tmux_checked"] = len(checkpoints)
    return f, s


# ---------------------------------------------------------------------------
# References: the terminal's own echo, and starting a program


RAW_ECHO = ["/bin/sh", "-c", "stty raw -echo; exec dd bs=1 status=none"]


def echo_interleaved(binary, workdir, cpu=None):
    """Median key-to-echo latency (ms) over the 20 keys of the question, for
    the program at its line input, for the line discipline (cat in a cooked
    pty) and for the barest echo a program can give (dd in a raw pty), key by
    key in turns so that all three see the same state of the machine. With
    cpu, the benchmark and the three programs run on that CPU alone."""
    saved = os.sched_getaffinity(0)
    if cpu is not None:
        os.sched_setaffinity(0, {cpu})
    try:
        # Paced alike: each key after the echo of the one before and a quiet
        # gap (cat does not even wake up for its keys: nothing to watch).
        prog = Session([binary], workdir, watch_pid=False)
        prog.read_until_screen(lambda e: e.text_rows()[22].startswith("[PAUSED]"))
        for k in (b" ", b"3", b"1"):
            prog.key(k)
        cat = Session(["/bin/cat"], workdir, watch_pid=False)
        raw = Session(RAW_ECHO, workdir, watch_pid=False)
        time.sleep(0.05)
        lat = {"program": [], "cat": [], "raw": []}
        for ch in QUESTION:
            for name, s in (("program", prog), ("cat", cat), ("raw", raw)):
                lat[name].append(s.key(bytes([ch]))[2])
        for s in (prog, cat, raw):
            os.kill(s.pid, signal.SIGKILL)
            os.waitpid(s.pid, 0)
            os.close(s.fd)
    finally:
        os.sched_setaffinity(0, saved)
    return {name: statistics.median(v) * 1000 for name, v in lat.items()}


def spawn_reference(workdir):
    """Milliseconds from spawning /bin/echo to its output: the floor of any
    start-up figure on this machine."""
    pid, fd, t0, _ = spawn(["/bin/echo", "x"], workdir)
    got, t = b"", None
    while b"x" not in got:
        if not select.select([fd], [], [], 2)[0]:
            break
        got += os.read(fd, 100)
        t = time.perf_counter()
    os.waitpid(pid, 0)
    os.close(fd)
    return (t - t0) * 1000


# ---------------------------------------------------------------------------
# write() calls, counted by strace


def strace_writes(binary, workdir):
    """Runs the session under strace and counts the write() calls to the
    terminal: for the first frame, and after each key of the typed question
    (from the read() of that key to the read() of the next)."""
    log = os.path.join(workdir, "strace.log")
    argv = [shutil.which("strace"), "-f", "-qq", "-y", "-s", "8", "-e", "trace=read,write", "-o", log, binary]
    s = Session(argv, workdir, watch_pid=False)
    s.read_until_screen(lambda e: e.text_rows()[22].startswith("[PAUSED]"), timeout=10)
    sequence = [b" ", b"6", b" ", b"3", b"1"]
    for k in sequence:
        s.key(k, quiet=0.1)
    for ch in QUESTION:
        s.key(bytes([ch]), quiet=0.1)
    s.key(b"\r", quiet=0.1)
    s.key(b"3", quiet=0.1)
    # Back to the menu: Enter on an empty question.
    s.key(b"\r", quiet=0.1)
    s.finish()
    events = []  # ("r", text) or ("w", None) on the terminal
    pattern = re.compile(r'^\d+\s+(read|write)\((\d+)</dev/(?:pts/\d+|tty)>, "((?:[^"\\]|\\.)*)"')
    with open(log) as fh:
        for line in fh:
            m = pattern.match(line)
            if not m or "= -1" in line:
                continue
            if m.group(1) == "read":
                if re.search(r"= [1-9]\d*$", line.strip()):
                    events.append(("r", m.group(3)))
            else:
                events.append(("w", None))
    first = 0
    while first < len(events) and events[first][0] == "w":
        first += 1
    reads = [i for i, e in enumerate(events) if e[0] == "r"]
    skip = len(sequence)
    if len(reads) < skip + len(QUESTION) + 1:
        raise BenchError("strace: fewer reads than keys")
    typed = "".join(events[reads[skip + i]][1] for i in range(len(QUESTION)))
    if typed != QUESTION.decode():
        raise BenchError(f"strace: the reads do not match the keys ({typed!r})")
    per_key = [sum(1 for e in events[reads[skip + i] + 1:reads[skip + i + 1]] if e[0] == "w")
               for i in range(len(QUESTION))]
    return first, max(per_key)


# ---------------------------------------------------------------------------


def describe(values, fmt="{:.3f}"):
    med = statistics.median(values)
    return fmt.format(med), f"{fmt.format(min(values))}-{fmt.format(max(values))}", med


def main():
    args = sys.argv[1:]
    runs, idle_seconds, use_strace, use_tmux, dump = 7, 3.0, True, True, None

    def take(flag):
        i = args.index(flag)
        value = args[i + 1]
        del args[i:i + 2]
        return value

    if "--runs" in args:
        runs = int(take("--runs"))
    if "--idle" in args:
        idle_seconds = float(take("--idle"))
    if "--dump" in args:
        dump = take("--dump")
    if "--no-strace" in args:
        args.remove("--no-strace")
        use_strace = False
    if "--term" in args:
        ENV["TERM"] = take("--term")
    if "--no-bce" in args:
        args.remove("--no-bce")
        EMULATOR_BCE[0] = False
    if "--no-tmux" in args:
        args.remove("--no-tmux")
        use_tmux = False
    here = os.path.dirname(os.path.abspath(__file__))
    default = os.path.join(here, "..", "build", "perf", "qxgen")
    binary = os.path.abspath(args[0] if args else default)
    if not os.access(binary, os.X_OK):
        sys.exit(f"no program at {binary}: build it first (see bench/README.md)")
    use_strace = use_strace and shutil.which("strace") is not None
    use_tmux = use_tmux and shutil.which("tmux") is not None

    rows = {}  # name -> list of per-run values

    def add(name, value):
        rows.setdefault(name, []).append(value)

    for run in range(runs):
        with tempfile.TemporaryDirectory() as work:
            f, s = run_session([binary], work, idle_seconds, check_tmux=use_tmux and run == 0)
            if dump and run == 0:
                os.makedirs(dump, exist_ok=True)
                with open(os.path.join(dump, "session.bin"), "wb") as out:
                    out.write(s.all_bytes())
            if f["status"] != 0 or not f["restored"]:
                raise BenchError(f"the program ended with {f['status']}, terminal restored: {f['restored']}")
            one = echo_interleaved(binary, work, cpu=max(os.sched_getaffinity(0)))
            anyc = echo_interleaved(binary, work)
            add("echo", f["echo_bytes_per_key"])
            add("echo_chunks", f["echo_writes_by_chunks"])
            add("redraw", f["redraw_bytes"])
            for name in ("title", "menu", "credits", "listing"):
                add(name, f[name + "_ratio"])
                add(name + "_bytes", f[name + "_bytes"])
            add("scroll", f["scroll_overhead"])
            add("scroll_lines", f["scroll_lines"])
            add("idle_cpu", max(f["idle_cpu"]) if "idle_cpu" in f else 0.0)
            add("idle_switches", max(f["idle_switches"]) if "idle_switches" in f else 0)
            add("start", f["start_ms"])
            add("first_frame_chunks", f["title_writes_by_chunks"])
            add("rss", f["rss_mb"])
            add("latency", one["program"])
            add("latency_ref", one["cat"])
            add("latency_diff", one["program"] - one["cat"])
            add("latency_raw_diff", one["raw"] - one["cat"])
            add("latency_any_diff", anyc["program"] - anyc["cat"])
            add("latency_any_raw_diff", anyc["raw"] - anyc["cat"])
            add("spawn_ref", spawn_reference(work))
        print(f"run {run + 1}/{runs} done", file=sys.stderr)
    if use_strace:
        with tempfile.TemporaryDirectory() as work:
            first, most = strace_writes(binary, work)
        add("strace_first", first)
        add("strace_echo", most)

    table = [
        ("echo while typing (bytes per key, mean of 20)", "echo", "<= 1.05", lambda m: m <= 1.05),
        ("echo write() per key (strace, most of 20)", "strace_echo", "<= 1", lambda m: m <= 1),
        ("echo pty bursts per key (gaps > 0.5 ms, most)", "echo_chunks", "<= 1", lambda m: m <= 1),
        ("menu redraw, nothing changed (bytes)", "redraw", "<= 12", lambda m: m <= 12),
        ("title screen / greedy minimum", "title", "<= 1.2", lambda m: m <= 1.2),
        ("main menu after title / greedy minimum", "menu", "<= 1.2", lambda m: m <= 1.2),
        ("credits to menu / greedy minimum", "credits", "<= 1.2", lambda m: m <= 1.2),
        ("listing first page / greedy minimum", "listing", "<= 1.2", lambda m: m <= 1.2),
        ("listing scroll: bytes over the new lines (worst)", "scroll", "<= 12", lambda m: m <= 12),
        (f"idle {idle_seconds:g} s at five prompts: CPU (us, worst)", "idle_cpu", "0", lambda m: m == 0),
        (f"idle {idle_seconds:g} s at five prompts: context switches", "idle_switches", "0", lambda m: m == 0),
        ("start to first complete frame (ms)", "start", "median <= 5", lambda m: m <= 5),
        ("peak RSS, VmHWM at the end (MB)", "rss", "<= 2.5", lambda m: m <= 2.5),
        ("key to echo, median of 20, one CPU (ms)", "latency", "", None),
        ("  line discipline echo (cat, cooked pty)", "latency_ref", "(reference)", None),
        ("  program minus line discipline", "latency_diff", "<= 0.100", lambda m: m <= 0.1),
        ("  bare raw echo (dd) minus line discipline", "latency_raw_diff", "(reference)", None),
        ("  any CPU: program minus line discipline", "latency_any_diff", "(info)", None),
        ("  any CPU: bare raw echo minus line disc.", "latency_any_raw_diff", "(reference)", None),
        ("first frame write() calls (strace)", "strace_first", "(info)", None),
        ("first frame pty bursts", "first_frame_chunks", "(info)", None),
        ("  bytes: title, menu, credits->menu, listing", None, "(info)", None),
        ("  lines that came in per scrolled step", "scroll_lines", "(info)", None),
        ("  spawn of /bin/echo to its output (ms)", "spawn_ref", "(reference)", None),
    ]
    print(f"qxgen terminal cost: {binary}")
    print(f"{runs} runs; idle {idle_seconds:g} s per prompt; write() counted by "
          f"{'strace' if use_strace else 'pty bursts only'}; emulator checked against tmux: "
          f"{'yes' if use_tmux else 'no'}")
    width = max(len(t[0]) for t in table)
    print(f"{'figure':<{width}}  {'median':>9}  {'min-max':>17}  {'goal':<12} ")
    failed = False
    for label, key, goal, ok in table:
        if key is None:
            values = "/".join(str(int(statistics.median(rows[n + "_bytes"])))
                              for n in ("title", "menu", "credits", "listing"))
            print(f"{label:<{width}}  {values:>9}  {'':>17}  {goal}")
            continue
        if key not in rows:
            continue
        med_s, span, med = describe(rows[key])
        verdict = "" if ok is None else ("ok" if ok(med) else "FAIL")
        failed |= verdict == "FAIL"
        print(f"{label:<{width}}  {med_s:>9}  {span:>17}  {goal:<12} {verdict}")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    try:
        main()
    except BenchError as e:
        sys.exit(f"bench: {e}")
