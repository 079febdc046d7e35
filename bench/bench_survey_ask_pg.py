#!/usr/bin/env python3
"""bench_survey_ask.py with the answers on a PostgreSQL server.

The same respondents, keys and checks as bench_survey_ask.py; each run (each
N) keeps its answers in a schema of its own on the server named by the URL
in QX_BENCH_PG (a postgresql:// URL libpq and psql read), and the check reads
them back with psql. bench_survey_ask_pg.sh starts a private server for it
and sets QX_BENCH_PG:

    bench/bench_survey_ask_pg.sh [path/to/qxsurvey] [-n N ...] [--timeout SECONDS]
"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_survey_ask as ask  # noqa: E402

URL = os.environ.get("QX_BENCH_PG", "")
schema = None  # the current run's


def psql_rows(sql):
    out = subprocess.run(["psql", "-X", "-q", "-At", "-F", "|", URL, "-c", sql],
                         check=True, capture_output=True, text=True,
                         env=dict(os.environ, PGOPTIONS=f"-c search_path={schema}")).stdout
    return [line.split("|") for line in out.splitlines() if line]


original_run = ask.run


def run(binary, n, base, timeout):
    global schema
    schema = f"bench_{n}_{os.getpid()}"
    return original_run(binary, n, base, timeout)


original_init = ask.Respondent.__init__


def respondent_init(self, index, binary, workdir, que, db):
    original_init(self, index, binary, workdir, que, f"{URL}&schema={schema}")


def check_database(db, people):
    """(responses lost or wrong, answers lost or wrong, answers kept), as
    bench_survey_ask.check_database counts them."""
    kept = {}
    for rid, label, complete in psql_rows("SELECT id, respondent, complete FROM responses"):
        kept.setdefault(label, []).append((int(rid), int(complete)))
    values_of = {}
    for rid, number, value in psql_rows("SELECT response_id, question_number, value FROM answers"):
        values_of.setdefault(int(rid), {})[int(number)] = value
    bad_responses = bad_answers = answers = 0
    for person in people:
        rows = kept.get(f"r{person.index}", [])
        if len(rows) != 1 or rows[0][1] != 1:
            bad_responses += 1
        values = {}
        for rid, _ in rows:
            values.update(values_of.get(rid, {}))
        for number in range(1, ask.TOTAL + 1):
            if values.get(number) != ask.answer_for(person.index, number)[1]:
                bad_answers += 1
        answers += len(values)
    extra = sum(len(rows) for rows in kept.values()) - len(people)
    subprocess.run(["psql", "-X", "-q", URL, "-c", f"DROP SCHEMA {schema} CASCADE"], check=True,
                   capture_output=True)
    return bad_responses + max(extra, 0), bad_answers, answers


if __name__ == "__main__":
    if not URL.startswith(("postgresql://", "postgres://")):
        sys.exit("QX_BENCH_PG must name the server (a postgresql:// URL); "
                 "bench/bench_survey_ask_pg.sh starts one")
    ask.run = run
    ask.Respondent.__init__ = respondent_init
    ask.check_database = check_database
    ask.main()
