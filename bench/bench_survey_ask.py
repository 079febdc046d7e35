#!/usr/bin/env python3
"""Many respondents at once: `qxsurvey ask` under load.

Starts N `qxsurvey ask` processes at the same moment, each in its own 80x25
pty, all on one fresh SQLite database, and answers a ten-question
questionnaire (two questions of each kind) in every one of them at full
speed: each answer is typed, in one write, the moment its question is on the
screen. Then it checks the database and prints, for each N:

- answers per second: answers kept over the time from the first answer's
  key to the last answer's commit;
- the slowest answer-to-commit time: from the key that completes an answer
  to the next screen, which the program draws only after the answer is
  committed (an upper bound of the commit time itself); the median and the
  99th percentile beside it;
- anything lost or mixed: responses that are missing, incomplete or hold
  another respondent's values, answers missing or wrong, runs that showed a
  failure on the screen or ended with a status other than 0.

    python3 bench/bench_survey_ask.py [path/to/qxsurvey] [-n N ...] [--dir DIR]
                                      [--timeout SECONDS]

It first prints how long a small write and fsync takes where the database
goes: every commit waits for one (the database keeps each answer with
synchronous=FULL), so the figures follow the disk.

Defaults: build/default/qxsurvey, -n 1 10 100, the database in a new folder
under /tmp. Run it by hand on an optimised build; it is not part of the test
suite. Every run stops by itself after --timeout seconds (120).
"""

import os
import selectors
import shutil
import signal
import sqlite3
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench import BenchError, Emulator, spawn  # noqa: E402  (the qxgen benchmark's pty and screen)

QUESTIONS = [
    ("?", "Do you have a cat?"),
    ("#", "Your phone number?"),
    (":", "Your name?"),
    (";", "Anything else?"),
    ("@", "Your birthday?"),
    ("?", "Do you have a dog?"),
    ("#", "Your work phone?"),
    (":", "Your town?"),
    (";", "A last word?"),
    ("@", "Today's date?"),
]
TOTAL = len(QUESTIONS)
THANKS = "Thank you. Your answers are kept."
FAILURE = "could not be kept"


def answer_for(respondent, number):
    """(keys typed, value kept) for question number of respondent: values
    that differ between respondents, so that a mix-up shows."""
    marker = QUESTIONS[number - 1][0]
    if marker == "?":
        yes = (respondent + number) % 2 == 0
        return (b"y\r" if yes else b"N\r"), ("Y" if yes else "N")
    if marker == "#":
        digits = f"{respondent:05d}{number:05d}"
        return digits.encode(), digits
    if marker == "@":
        # month, day, year: a date that exists, a different one for each
        # of the first 1,200 respondents
        digits = f"{respondent % 12 + 1:02d}{number:02d}{respondent // 12 % 100:02d}"
        return digits.encode(), digits
    text = f"respondent {respondent} answer {number}"
    if marker == ";" and respondent % 3 == 0:
        text = ""  # an empty optional answer is an answer too
    return text.encode() + b"\r", text


class Respondent:
    def __init__(self, index, binary, workdir, que, db):
        self.index = index
        argv = [binary, "ask", que, "--db", db, "--respondent", f"r{index}"]
        self.pid, self.fd, self.started, _ = spawn(argv, workdir)
        os.set_blocking(self.fd, False)
        self.emu = Emulator()
        self.question = 1        # the question whose screen comes next
        self.sent_at = None      # when the keys of the answer before it went out
        self.latencies = []      # key -> next screen, per answer
        self.first_key = None
        self.last_commit = None
        self.failed = False      # a failure message showed on the screen
        self.done = False
        self.status = None

    def screen_shows(self, row, text):
        return self.emu.text_rows()[row - 1].startswith(text)

    def on_output(self, data, now):
        self.emu.feed(data)
        rows = self.emu.text_rows()
        if any(FAILURE in row for row in rows):
            self.failed = True
        while True:
            if self.question <= TOTAL:
                if not rows[1].startswith(f"Question {self.question} of {TOTAL}"):
                    return
                # The screen of this question is up: the answer before it
                # was committed first.
                if self.sent_at is not None:
                    self.latencies.append(now - self.sent_at)
                    self.last_commit = now
                keys, _ = answer_for(self.index, self.question)
                os.write(self.fd, keys)
                self.sent_at = time.perf_counter()
                if self.first_key is None:
                    self.first_key = self.sent_at
                self.question += 1
                return
            if not any(row.startswith(THANKS) for row in rows):
                return
            self.latencies.append(now - self.sent_at)
            self.last_commit = now
            self.done = True
            return


def run(binary, n, base, timeout):
    workdir = tempfile.mkdtemp(prefix=f"qxsurvey-bench-{n}-", dir=base)
    que = os.path.join(workdir, "BENCH.QUE")
    db = os.path.join(workdir, "BENCH.db")
    with open(que, "wb") as f:
        for marker, text in QUESTIONS:
            f.write(f"{marker} {text}".encode() + b"\n\r\n")

    sel = selectors.DefaultSelector()
    people = []
    timed_out = False
    finished = False
    try:
        for i in range(n):
            person = Respondent(i, binary, workdir, que, db)
            people.append(person)
            sel.register(person.fd, selectors.EVENT_READ, person)
        deadline = time.perf_counter() + timeout
        open_fds = n
        while open_fds > 0:
            left = deadline - time.perf_counter()
            if left <= 0:
                timed_out = True
                break
            for key, _ in sel.select(min(left, 1.0)):
                person = key.data
                try:
                    data = os.read(person.fd, 65536)
                except BlockingIOError:
                    continue
                except OSError:
                    data = b""
                if not data:  # the program has ended and closed the pty
                    sel.unregister(person.fd)
                    os.close(person.fd)
                    person.fd = None
                    open_fds -= 1
                    continue
                person.on_output(data, time.perf_counter())
        finished = True
    finally:
        # A run cut short (a timeout, a screen the emulator cannot follow)
        # ends its programs; each one is waited for.
        for person in people:
            if not finished or timed_out:
                try:
                    os.kill(person.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
            _, status = os.waitpid(person.pid, 0)
            person.status = os.waitstatus_to_exitcode(status)
            if person.fd is not None:
                os.close(person.fd)
        sel.close()
        if not finished:
            shutil.rmtree(workdir, ignore_errors=True)
    return people, db, workdir, timed_out


def check_database(db, people):
    """(responses lost or wrong, answers lost or wrong, answers kept)."""
    con = sqlite3.connect(f"file:{db}?mode=ro", uri=True)
    try:
        kept = {}
        for rid, label, complete in con.execute("SELECT id, respondent, complete FROM responses"):
            kept.setdefault(label, []).append((rid, complete))
        bad_responses = 0
        bad_answers = 0
        answers = 0
        for person in people:
            rows = kept.get(f"r{person.index}", [])
            if len(rows) != 1 or rows[0][1] != 1:
                bad_responses += 1
            values = {}
            for rid, _ in rows:
                values.update(con.execute(
                    "SELECT question_number, value FROM answers WHERE response_id = ?", (rid,)))
            for number in range(1, TOTAL + 1):
                if values.get(number) != answer_for(person.index, number)[1]:
                    bad_answers += 1
            answers += len(values)
        extra = sum(len(rows) for label, rows in kept.items()) - len(people)
        return bad_responses + max(extra, 0), bad_answers, answers
    finally:
        con.close()


def fsync_ms(folder, count=200):
    """The median time of a 4 KB write and fsync in folder: what each commit
    waits for at least, and what the figures depend on most."""
    path = os.path.join(folder, "fsync-probe")
    fd = os.open(path, os.O_WRONLY | os.O_CREAT, 0o600)
    times = []
    try:
        for _ in range(count):
            t = time.perf_counter()
            os.write(fd, b"x" * 4096)
            os.fsync(fd)
            times.append(time.perf_counter() - t)
    finally:
        os.close(fd)
        os.remove(path)
    return statistics.median(times) * 1000


def report(n, people, db, timed_out):
    latencies = sorted(x for p in people for x in p.latencies)
    bad_responses, bad_answers, answers = check_database(db, people)
    firsts = [p.first_key for p in people if p.first_key is not None]
    lasts = [p.last_commit for p in people if p.last_commit is not None]
    span = max(lasts) - min(firsts) if firsts and lasts else float("nan")
    failed = sum(1 for p in people if p.failed or p.status != 0 or not p.done)
    p99 = latencies[min(len(latencies) - 1, int(0.99 * len(latencies)))] if latencies else float("nan")
    print(f"N = {n:3d}: {answers} answers kept in {span:.2f} s = {answers / span:.0f} answers/s; "
          f"answer to commit: median {statistics.median(latencies) * 1000:.1f} ms, "
          f"p99 {p99 * 1000:.1f} ms, slowest {latencies[-1] * 1000:.1f} ms; "
          f"lost or wrong: {bad_responses} responses, {bad_answers} answers; "
          f"runs that failed: {failed}{' (TIMED OUT)' if timed_out else ''}")
    return bad_responses == 0 and bad_answers == 0 and failed == 0 and not timed_out


def main():
    args = sys.argv[1:]
    binary = "build/default/qxsurvey"
    counts = []
    base = None
    timeout = 120.0
    while args:
        arg = args.pop(0)
        if arg == "-n":
            while args and args[0].isdigit():
                counts.append(int(args.pop(0)))
        elif arg == "--dir":
            base = args.pop(0)
        elif arg == "--timeout":
            timeout = float(args.pop(0))
        elif arg.startswith("-"):
            sys.exit(__doc__)
        else:
            binary = arg
    counts = counts or [1, 10, 100]
    if not os.access(binary, os.X_OK):
        sys.exit(f"no program at {binary}: build first (cmake --build --preset default)")
    ok = True
    probe = tempfile.mkdtemp(prefix="qxsurvey-bench-fsync-", dir=base)
    print(f"fsync of a 4 KB write where the database goes: median {fsync_ms(probe):.2f} ms")
    os.rmdir(probe)
    for n in counts:
        try:
            people, db, workdir, timed_out = run(os.path.abspath(binary), n, base, timeout)
        except BenchError as error:
            sys.exit(f"N = {n}: {error}")
        ok = report(n, people, db, timed_out) and ok
        shutil.rmtree(workdir, ignore_errors=True)
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
