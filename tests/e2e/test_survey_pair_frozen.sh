# A primary that stops answering without closing anything (its processes
# stopped with SIGSTOP, by PID): an answer sent meanwhile is told to try
# again within the bound of 10 s, a page that needs no database is served
# at once all the while, and once the server goes on, so do the answers.

source "$(dirname "$0")/pair_lib.sh"

primary=$(pair primary) || qx_fail "no primary"
frozen=()
thaw() {
  local pid
  for pid in "${frozen[@]+"${frozen[@]}"}"; do kill -CONT "$pid" 2>/dev/null; done
  frozen=()
}
trap 'thaw; qxs_kill_background' EXIT

pair_serve one
cat >respondent.py <<'PY'
import http.client, re, sys, time
port = int(sys.argv[1])

def send(method, path, cookie=None, body=None):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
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

def begin():
    reply, _, _ = send("POST", "/start", body="go=1")
    cookie = reply.getheader("Set-Cookie").split("=", 1)[1].split(";")[0]
    _, page, _ = send("GET", "/q/1", cookie)
    return cookie, re.search(r'name="form" value="([^"]*)"', page).group(1)

if sys.argv[2] == "begin":
    print(" ".join(begin()))
elif sys.argv[2] == "answer":
    cookie, form = sys.argv[3], sys.argv[4]
    reply, _, took = send("POST", "/q/1", cookie, "form=%s&answer=%s" % (form, sys.argv[5]))
    print(reply.status, "%.1f" % took)
else:
    reply, _, took = send("GET", "/")
    print(reply.status, "%.1f" % took)
PY
read -r cookie form < <(python3 respondent.py "$PAIR_PORT" begin) || qx_fail "no form to answer"

for pid in $(pair pids "$primary"); do
  kill -STOP "$pid" && frozen+=("$pid")
done
[ "${#frozen[@]}" -gt 1 ] || qx_fail "the primary's processes were not found"
python3 respondent.py "$PAIR_PORT" answer "$cookie" "$form" frozen >answered &
answering=$!
sleep 1
read -r status took < <(python3 respondent.py "$PAIR_PORT" first)
[ "$status" = 200 ] || qx_fail "the first page got $status while the database was frozen"
awk -v t="$took" 'BEGIN { exit !(t < 1) }' || qx_fail "the first page took $took s while the database was frozen"
wait "$answering"
read -r status took <answered
[ "$status" = 503 ] || qx_fail "an answer to a frozen database got $status"
awk -v t="$took" 'BEGIN { exit !(t >= 9 && t <= 11.5) }' ||
  qx_fail "an answer to a frozen database was answered after $took s, not within the bound of 10 s"
thaw

read -r status took < <(python3 respondent.py "$PAIR_PORT" answer "$cookie" "$form" thawed)
[ "$status" = 303 ] || qx_fail "an answer once the database went on got $status: $(tail -n 3 one.log)"
pair_stop_serve "$PAIR_PID"
[ "$(pair_sql "SELECT string_agg(value, ',') FROM answers")" = thawed ] ||
  qx_fail "the database holds $(pair_sql "SELECT string_agg(value, ',') FROM answers")"
grep -q ' POST /q/1 503 .* - database: .*no answer from the server within 10 s' one.log ||
  qx_fail "the log does not say why: $(tail -n 3 one.log)"
echo "PASS"
