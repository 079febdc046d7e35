# A database that stops answering without closing anything, its processes
# stopped with SIGSTOP by PID: first the standby, so that the primary's
# commits wait for it and the answers sent meanwhile queue behind the
# committers stuck in them; then the primary itself, so that reads wait
# too and connecting again finds no one. Every answer is told to try again
# within the bound of 10 s from when it was sent (and at most a second
# more for its way to the server and back); a page that needs no database
# is served at once all the while; and once the servers go on, every
# answer sent again is kept, once.

source "$(dirname "$0")/pair_lib.sh"

primary=$(pair primary) || qx_fail "no primary"
standby=$([ "$primary" = a ] && echo b || echo a)
frozen=()
freeze() {
  local pid found=0
  for pid in $(pair pids "$1"); do
    kill -STOP "$pid" && frozen+=("$pid") && found=$((found + 1))
  done
  [ "$found" -gt 1 ] || qx_fail "the processes of $1 were not found"
}
thaw() {
  local pid
  for pid in "${frozen[@]+"${frozen[@]}"}"; do kill -CONT "$pid" 2>/dev/null; done
  frozen=()
}
trap 'thaw; qxs_kill_background' EXIT

pair_serve one
cat >respondents.py <<'PY'
import http.client, re, sys, threading, time
port = int(sys.argv[1])

def send(method, path, cookie=None, body=None):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=40)
    headers = {"Origin": "http://127.0.0.1:%d" % port}
    if cookie:
        headers["Cookie"] = "qxsurvey=" + cookie
    if body:
        headers["Content-Type"] = "application/x-www-form-urlencoded"
    start = time.monotonic()
    connection.request(method, path, body=body, headers=headers)
    reply = connection.getresponse()
    page = reply.read().decode()
    connection.close()
    return reply, page, time.monotonic() - start

if sys.argv[2] == "begin":
    # Respondents who have their first question's form: "COOKIE FORM", one a line.
    for _ in range(int(sys.argv[3])):
        reply, _, _ = send("POST", "/start", body="go=1")
        cookie = reply.getheader("Set-Cookie").split("=", 1)[1].split(";")[0]
        _, page, _ = send("GET", "/q/1", cookie)
        print(cookie, re.search(r'name="form" value="([^"]*)"', page).group(1))
elif sys.argv[2] == "answer":
    # Each respondent's answer "aN" at once, or the N-th GAP s after the
    # one before, each from a thread of its own: "N STATUS SECONDS" lines.
    sessions = [line.split() for line in open(sys.argv[3])]
    gap = float(sys.argv[4])
    results = [None] * len(sessions)
    def answer(n, cookie, form):
        reply, _, took = send("POST", "/q/1", cookie, "form=%s&answer=a%d" % (form, n))
        results[n] = "%d %d %.2f" % (n, reply.status, took)
    threads = []
    for n, (cookie, form) in enumerate(sessions):
        thread = threading.Thread(target=answer, args=(n, cookie, form))
        thread.start()
        threads.append(thread)
        time.sleep(gap)
    for thread in threads:
        thread.join()
    print("\n".join(results))
else:
    reply, _, took = send("GET", "/")
    print(reply.status, "%.2f" % took)
PY
python3 respondents.py "$PAIR_PORT" begin 10 >sessions || qx_fail "no forms to answer"

# The standby stops: the primary's commits wait for it. An answer every
# 0.3 s: the first ones hold the committers (4), the next ones queue
# behind them; after 1.5 s the primary stops too, and the answers after
# that wait for their reads.
freeze "$standby"
python3 respondents.py "$PAIR_PORT" answer sessions 0.3 >answered &
answering=$!
sleep 1.5
freeze "$primary"
sleep 1
read -r status took < <(python3 respondents.py "$PAIR_PORT" first)
[ "$status" = 200 ] || qx_fail "the first page got $status while the database was frozen"
awk -v t="$took" 'BEGIN { exit !(t < 1) }' || qx_fail "the first page took $took s while the database was frozen"
wait "$answering" || qx_fail "the answers were not sent: $(cat answered)"
[ "$(wc -l <answered)" = 10 ] || qx_fail "not every answer was answered: $(cat answered)"
while read -r n status took; do
  [ "$status" = 503 ] || qx_fail "answer $n to a frozen database got $status"
  awk -v t="$took" 'BEGIN { exit !(t <= 11) }' ||
    qx_fail "answer $n to a frozen database was answered after $took s, past the bound of 10 s: $(cat answered)"
done <answered
# The bound, not something sooner, ended the longest waits.
awk '$3 >= 9 { found = 1 } END { exit !found }' answered || qx_fail "no answer waited the bound: $(cat answered)"
grep -q ' POST /q/1 503 .* - database: ' one.log || qx_fail "the log does not say why: $(tail -n 3 one.log)"
thaw

# Sent again, every answer is kept, once: what was committed while no one
# could confirm it is kept as it was.
python3 respondents.py "$PAIR_PORT" answer sessions 0 >again || qx_fail "the answers were not sent again"
while read -r n status took; do
  [ "$status" = 303 ] || qx_fail "answer $n sent again once the database went on got $status: $(tail -n 3 one.log)"
done <again
pair_stop_serve "$PAIR_PID"
kept=$(pair_sql "SELECT string_agg(value, ',' ORDER BY value) FROM answers")
[ "$kept" = "a0,a1,a2,a3,a4,a5,a6,a7,a8,a9" ] || qx_fail "the database holds $kept"
[ "$(pair_sql "SELECT count(DISTINCT response_id) FROM answers")" = 10 ] || qx_fail "the answers are not in a response each"
echo "PASS: $(sort -k3 -n answered | tail -n 1)"
