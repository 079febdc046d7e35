#!/usr/bin/env python3
"""Respondents of qxsurvey serve for the end-to-end tests, many at once.

Each thread is one browser after another: it keeps the cookie, fills in
the page's own form (its hidden fields, and a text answer of its own that
no other answer shares) and follows each redirect, until the server stops
answering or the time is up. With several ports (servers of the same
questionnaire over one database), a browser moves on to the next server
with every page (each answer to another server than the one that showed
its form). A page that comes back 503 (the database away for a
moment) is asked for again a little later.

Every answer that a server acknowledged (a redirect to the next page) is
written to the file of acknowledged answers, one a line: "rT-B-N", thread
T's browser B, its N-th answer. The statuses of the answers' replies are
counted.

With --own-address, each browser connects from a loopback address of its
own (127.T+10.x.y), as different clients behind a proxy would: a server
that counts by the client's address counts each browser once.

Usage: survey_respondents.py [--own-address] PORT[,PORT...] SECONDS ACKNOWLEDGED [THREADS]
Prints one line: "statuses: 303=N 503=N ..." on 127.0.0.1 only.
"""

import collections
import html.parser
import http.client
import sys
import threading
import time
import urllib.parse


class Form(html.parser.HTMLParser):
    """The first form of a page: its action and its fields."""

    def __init__(self):
        super().__init__()
        self.action = None
        self.fields = {}
        self.in_form = False

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "form" and self.action is None:
            self.action = attrs.get("action")
            self.in_form = True
        elif tag == "input" and self.in_form and attrs.get("name"):
            if attrs.get("type") == "hidden" or attrs.get("name") == "answer":
                self.fields.setdefault(attrs["name"], attrs.get("value", ""))

    def handle_endtag(self, tag):
        if tag == "form":
            self.in_form = False


class Browser:
    def __init__(self, ports, source=None):
        self.ports = ports
        self.source = source  # the address connected from (None: any)
        self.turn = 0
        self.cookies = {}
        self.connections = {}

    def connection(self, port):
        if port not in self.connections:
            self.connections[port] = http.client.HTTPConnection(
                "127.0.0.1", port, timeout=15, source_address=self.source and (self.source, 0))
        return self.connections[port]

    def close(self):
        for connection in self.connections.values():
            connection.close()
        self.connections = {}

    def send(self, method, path, fields=None):
        # Each answer goes to another server than the one that showed its
        # form, and that one shows the next page: every server gets both.
        port = self.ports[(self.turn + 1) // 2 % len(self.ports)]
        self.turn += 1
        headers = {"Origin": "http://127.0.0.1:%d" % port}
        body = None
        if self.cookies:
            headers["Cookie"] = "; ".join("%s=%s" % item for item in self.cookies.items())
        if fields is not None:
            body = urllib.parse.urlencode(fields)
            headers["Content-Type"] = "application/x-www-form-urlencoded"
        connection = self.connection(port)
        connection.request(method, path, body=body, headers=headers)
        reply = connection.getresponse()
        page = reply.read().decode("utf-8", "replace")
        for name, value in reply.getheaders():
            if name.lower() == "set-cookie":
                key, _, rest = value.partition("=")
                self.cookies[key] = rest.split(";")[0]
        if reply.getheader("Connection", "").lower() == "close":
            connection.close()
            del self.connections[port]
        return reply.status, reply.getheader("Location"), page


def respondent(ports, number, until, acknowledged, statuses, lock, own_address):
    browsers = 0
    while time.monotonic() < until:
        browsers += 1
        serial = 0
        source = None
        if own_address:
            source = "127.%d.%d.%d" % (number + 10, browsers // 250 % 256, browsers % 250 + 1)
        browser = Browser(ports, source)
        try:
            here = "/"
            status, location, page = browser.send("GET", here)
            for _ in range(200):
                if time.monotonic() >= until:
                    return
                if status == 503:
                    time.sleep(0.2)
                    status, location, page = browser.send("GET", here)
                    continue
                if status == 303 and location:
                    here = location
                    status, location, page = browser.send("GET", location)
                    continue
                if status != 200:
                    return
                form = Form()
                form.feed(page)
                if form.action is None:
                    break  # the thank-you page
                fields = dict(form.fields)
                answer = None
                if "answer" in fields:
                    serial += 1
                    answer = "r%d-%d-%d" % (number, browsers, serial)
                    fields["answer"] = answer
                status, location, page = browser.send("POST", form.action, fields)
                if answer is not None:
                    with lock:
                        statuses[status] += 1
                        if status == 303:
                            acknowledged.append(answer)
        except (OSError, http.client.HTTPException):
            return  # the server has gone
        finally:
            browser.close()


def main():
    args = sys.argv[1:]
    own_address = args[:1] == ["--own-address"]
    if own_address:
        args = args[1:]
    ports = [int(port) for port in args[0].split(",")]
    seconds, out = float(args[1]), args[2]
    threads = int(args[3]) if len(args) > 3 else 8
    until = time.monotonic() + seconds
    acknowledged, statuses, lock = [], collections.Counter(), threading.Lock()
    workers = [threading.Thread(target=respondent, args=(ports, n, until, acknowledged, statuses, lock, own_address))
               for n in range(threads)]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    with open(out, "w") as file:
        file.writelines(answer + "\n" for answer in acknowledged)
    print("statuses: " + " ".join("%d=%d" % item for item in sorted(statuses.items())))


if __name__ == "__main__":
    main()
