#!/usr/bin/env python3
"""Terminal cost benchmark for qxgen.

Starts the real binary in a fresh 80x25 pty (TERM=xterm-256color,
LANG=C.UTF-8), types scripted keys, records every byte the program writes
with timestamps, and prints each figure with its goal: median and min-max
over several runs.

    python3 bench/bench.py [path/to/qxgen] [--runs N]

Run by hand; it is not part of the test suite.
"""

import fcntl
import os
import pty
import select
import signal
import statistics
import struct
import sys
import tempfile
import termios
import time

ROWS, COLS = 25, 80


class Session:
    """One run of the program in a pty."""

    def __init__(self, binary, cwd):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(cwd)
            env = {"TERM": "xterm-256color", "LANG": "C.UTF-8",
                   "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
                   "HOME": cwd}
            os.execve(binary, [binary], env)
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLS, 0, 0))
        self.start = time.perf_counter()
        self.chunks = []  # (time, bytes)

    def read_for(self, seconds):
        """Reads what arrives until nothing came for `seconds`."""
        got = b""
        while True:
            r, _, _ = select.select([self.fd], [], [], seconds)
            if not r:
                return got
            try:
                data = os.read(self.fd, 65536)
            except OSError:
                return got
            if not data:
                return got
            self.chunks.append((time.perf_counter(), data))
            got += data

    def read_until(self, needle, timeout=5.0):
        got = b""
        deadline = time.perf_counter() + timeout
        while needle not in got and time.perf_counter() < deadline:
            r, _, _ = select.select([self.fd], [], [], 0.05)
            if r:
                data = os.read(self.fd, 65536)
                self.chunks.append((time.perf_counter(), data))
                got += data
        return got

    def send(self, data):
        os.write(self.fd, data)

    def key_and_output(self, key, settle=0.05):
        """Sends key, returns (bytes, writes, latency) of the answer."""
        before = len(self.chunks)
        t0 = time.perf_counter()
        self.send(key)
        data = self.read_for(settle)
        chunks = self.chunks[before:]
        latency = (chunks[-1][0] - t0) if chunks else float("nan")
        return data, len(chunks), latency

    def close(self):
        try:
            os.kill(self.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            os.waitpid(self.pid, 0)
        except ChildProcessError:
            pass
        os.close(self.fd)


class Emulator:
    """Just enough of a terminal to follow what the program sends, so the
    benchmark can compute each screen and its cheapest possible drawing."""

    def __init__(self):
        self.cells = [[(" ", 7)] * COLS for _ in range(ROWS)]
        self.row = self.col = 0
        self.fg = 7
        self.top, self.bottom = 0, ROWS - 1
        self.buf = b""

    SGR_FG = {30: 0, 34: 1, 32: 2, 36: 3, 31: 4, 35: 5, 33: 6, 37: 7}

    def feed(self, data):
        self.buf += data
        text = self.buf.decode("utf-8", errors="ignore")
        self.buf = b""
        i = 0
        while i < len(text):
            ch = text[i]
            if ch == "\x1b" and i + 1 < len(text) and text[i + 1] == "[":
                j = i + 2
                while j < len(text) and not ("\x40" <= text[j] <= "\x7e"):
                    j += 1
                if j >= len(text):
                    break
                self.csi(text[i + 2:j], text[j])
                i = j + 1
                continue
            if ch == "\r":
                self.col = 0
            elif ch == "\n":
                if self.row == self.bottom:
                    del self.cells[self.top]
                    self.cells.insert(self.bottom, [(" ", 7)] * COLS)
                elif self.row < ROWS - 1:
                    self.row += 1
            elif ch == "\x07":
                pass
            elif ch >= " ":
                if self.col < COLS:
                    self.cells[self.row][self.col] = (ch, self.fg)
                    self.col = min(self.col + 1, COLS)
            i += 1

    def csi(self, params, final):
        args = [int(p) if p.isdigit() else 0 for p in params.lstrip("?").split(";")] if params else []
        if final == "H":
            r = (args[0] if args and args[0] else 1) - 1
            c = (args[1] if len(args) > 1 and args[1] else 1) - 1
            self.row, self.col = min(r, ROWS - 1), min(c, COLS - 1)
        elif final == "C":
            self.col = min(self.col + (args[0] if args and args[0] else 1), COLS - 1)
        elif final == "K":
            for c in range(self.col, COLS):
                self.cells[self.row][c] = (" ", self.fg)
        elif final == "J":
            self.cells = [[(" ", 7)] * COLS for _ in range(ROWS)]
        elif final == "m":
            for a in args or [0]:
                if a in self.SGR_FG:
                    self.fg = self.SGR_FG[a]
                elif 90 <= a <= 97:
                    self.fg = self.SGR_FG[a - 60] + 8
                elif a == 0:
                    self.fg = 7
        elif final == "r" and not params.startswith("?"):
            if len(args) >= 2:
                self.top, self.bottom = args[0] - 1, args[1] - 1
            else:
                self.top, self.bottom = 0, ROWS - 1

    def snapshot(self):
        return [row[:] for row in self.cells]


def sgr_len(color):
    code = (90 if color >= 8 else 30) + [0, 4, 2, 6, 1, 5, 3, 7][color % 8]
    return len(f"\x1b[{code}m")


def greedy_minimum(before, after):
    """The bytes a drawing of `after` over `before` cannot do without: the text
    of every changed non-blank run, one cursor move per run that does not
    follow the last one, one colour change per run whose colour differs, and a
    clear when cells must become blank (the cheaper of a clear plus drawing
    everything and erasing row ends)."""

    def cost(base):
        total, color, pos = 0, None, None
        for r in range(ROWS):
            c = 0
            while c < COLS:
                want, have = after[r][c], base[r][c]
                if want[0] == " " or want == have:
                    c += 1
                    continue
                start = c
                run_color = want[1]
                while c < COLS and after[r][c][0] != " " and after[r][c] != base[r][c] and after[r][c][1] == run_color:
                    total += len(after[r][c][0].encode())
                    c += 1
                if pos != (r, start):
                    total += len(f"\x1b[{r + 1};{start + 1}H") if start else len(f"\x1b[{r + 1}H")
                if color != run_color:
                    total += sgr_len(run_color)
                    color = run_color
                pos = (r, c)
        return total

    blank = [[(" ", 7)] * COLS for _ in range(ROWS)]
    needs_blanking = any(after[r][c][0] == " " and before[r][c][0] != " "
                         for r in range(ROWS) for c in range(COLS))
    diff = cost(before)
    if needs_blanking:
        rows_to_erase = sum(1 for r in range(ROWS)
                            if any(after[r][c][0] == " " and before[r][c][0] != " " for c in range(COLS)))
        diff += rows_to_erase * len("\x1b[K")
    return min(diff, len("\x1b[2J") + cost(blank))


def run_once(binary, workdir):
    """One pass over every scenario; returns a dict of figures."""
    figures = {}
    emu = Emulator()
    t0 = time.perf_counter()
    s = Session(binary, workdir)
    title = s.read_until("[PAUSED]".encode(), timeout=5)
    s.read_for(0.05)
    first_frame = [t for t, _ in s.chunks][-1] - t0 if s.chunks else float("nan")
    figures["start to first frame (ms)"] = first_frame * 1000
    before = emu.snapshot()
    emu.feed(b"".join(d for _, d in s.chunks))
    title_screen = emu.snapshot()
    figures["title screen bytes / minimum"] = len(title) / max(1, greedy_minimum(before, title_screen))

    with open(f"/proc/{s.pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM"):
                figures["peak RSS (MB)"] = int(line.split()[1]) / 1024

    data, _, _ = s.key_and_output(b" ", settle=0.1)
    emu.feed(data)
    menu = emu.snapshot()
    figures["main menu bytes / minimum"] = len(data) / max(1, greedy_minimum(title_screen, menu))

    data, _, _ = s.key_and_output(b"x", settle=0.1)
    emu.feed(data)
    figures["menu redraw, nothing changed (bytes)"] = len(data)

    # Idle at the menu: CPU time and context switches over 3 s.
    def sched():
        with open(f"/proc/{s.pid}/schedstat") as f:
            run_ns = int(f.read().split()[0])
        switches = 0
        with open(f"/proc/{s.pid}/status") as f:
            for line in f:
                if "ctxt_switches" in line:
                    switches += int(line.split()[1])
        return run_ns, switches

    a = sched()
    time.sleep(3)
    b = sched()
    figures["idle 3 s: CPU (us)"] = (b[0] - a[0]) / 1000
    figures["idle 3 s: context switches"] = b[1] - a[1]

    # Credits and back.
    data, _, _ = s.key_and_output(b"6", settle=0.1)
    emu.feed(data)
    credits = emu.snapshot()
    data, _, _ = s.key_and_output(b" ", settle=0.1)
    emu.feed(data)
    back = emu.snapshot()
    figures["credits to menu bytes / minimum"] = len(data) / max(1, greedy_minimum(credits, back))

    # Ten questions, typed with their echo measured on the first.
    emu.feed(s.key_and_output(b"3", settle=0.1)[0])
    emu.feed(s.key_and_output(b"1", settle=0.1)[0])
    echo_bytes, echo_writes, latencies = 0, 0, []
    question = b"Do you operate a BBS"
    for ch in question:
        data, writes, latency = s.key_and_output(bytes([ch]), settle=0.02)
        emu.feed(data)
        echo_bytes += len(data)
        echo_writes = max(echo_writes, writes)
        latencies.append(latency)
    figures["echo bytes per key"] = echo_bytes / len(question)
    figures["echo writes per key (max)"] = echo_writes
    figures["key to echo (ms, median)"] = statistics.median(latencies) * 1000
    emu.feed(s.key_and_output(b"\r", settle=0.05)[0])
    emu.feed(s.key_and_output(b"3", settle=0.05)[0])
    for n in range(2, 11):
        s.send(f"Question number {n}\r3".encode())
        emu.feed(s.read_for(0.1))
    emu.feed(s.key_and_output(b"\r", settle=0.1)[0])  # empty text: back to the menu

    # The listing: the first page, then one line scrolled at the bottom.
    menu_again = emu.snapshot()
    data, _, _ = s.key_and_output(b"4", settle=0.1)
    emu.feed(data)
    figures["listing first page bytes / minimum"] = len(data) / max(1, greedy_minimum(menu_again, emu.snapshot()))
    worst = 0
    for _ in range(9):
        before = emu.snapshot()
        data, _, _ = s.key_and_output(b" ", settle=0.05)
        emu.feed(data)
        after = emu.snapshot()
        # The bytes of the new text on the screen (rows that hold new text).
        scrolled = after[:ROWS - 1] != before[:ROWS - 1]
        if scrolled:
            new_rows = [r for r in range(ROWS - 1) if after[r] != (before[r + 1] if r + 1 < ROWS - 1 else None)]
            new_text = sum(len("".join(ch for ch, _ in after[r]).rstrip().encode()) for r in new_rows[-3:])
            worst = max(worst, len(data) - new_text)
    figures["scroll overhead over new text (bytes, worst)"] = worst
    s.close()

    # Line discipline echo for comparison: cat in a pty in cooked mode.
    pid, fd = pty.fork()
    if pid == 0:
        os.execvp("cat", ["cat"])
    time.sleep(0.05)
    lat = []
    for ch in b"abcdefghijklmnopqrst":
        t = time.perf_counter()
        os.write(fd, bytes([ch]))
        select.select([fd], [], [], 1)
        os.read(fd, 100)
        lat.append(time.perf_counter() - t)
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
    os.close(fd)
    figures["line discipline echo (ms, median)"] = statistics.median(lat) * 1000
    return figures


GOALS = {
    "echo bytes per key": "<= 1.05",
    "echo writes per key (max)": "<= 1",
    "menu redraw, nothing changed (bytes)": "<= 12",
    "title screen bytes / minimum": "<= 1.2",
    "main menu bytes / minimum": "<= 1.2",
    "credits to menu bytes / minimum": "<= 1.2",
    "listing first page bytes / minimum": "<= 1.2",
    "scroll overhead over new text (bytes, worst)": "<= 12",
    "idle 3 s: CPU (us)": "0",
    "idle 3 s: context switches": "0",
    "start to first frame (ms)": "median <= 5",
    "peak RSS (MB)": "<= 2.5",
    "key to echo (ms, median)": "<= line discipline + 0.1",
    "line discipline echo (ms, median)": "(reference)",
}


def main():
    args = sys.argv[1:]
    runs = 7
    if "--runs" in args:
        i = args.index("--runs")
        runs = int(args[i + 1])
        del args[i:i + 2]
    binary = os.path.abspath(args[0] if args else "build/default/qxgen")
    results = {}
    for _ in range(runs):
        with tempfile.TemporaryDirectory() as work:
            for name, value in run_once(binary, work).items():
                results.setdefault(name, []).append(value)
    width = max(len(n) for n in GOALS)
    print(f"{'figure':<{width}}  {'median':>9}  {'min-max':>19}  goal")
    for name in GOALS:
        values = results.get(name)
        if not values:
            continue
        med = statistics.median(values)
        print(f"{name:<{width}}  {med:9.3f}  {min(values):8.3f}-{max(values):<10.3f}  {GOALS[name]}")


if __name__ == "__main__":
    main()
