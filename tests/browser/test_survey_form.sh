#!/usr/bin/env bash
# A respondent session in headless chromium through the real server:
# `qxsurvey serve` over HTTPS (a certificate made by openssl) on 127.0.0.1
# and a free port, survey_form.mjs at a phone's size (twice: light and
# dark) with the organiser's results page after each, then `qxsurvey
# export` must show both responses. The server is stopped by its PID with
# SIGTERM at the end and killed on any failure. Screenshots stay in
# $QX_BROWSER_DIR/serve/.
set -euo pipefail
: "${QXSURVEY:?}" "${QX_BROWSER_DIR:?}"
if [ ! -d "$QX_BROWSER_DIR/node_modules/playwright-core" ]; then
  echo "skipped: playwright-core is not installed (the browser.setup test installs it)"
  exit 77
fi
if ! command -v openssl >/dev/null 2>&1; then
  echo "skipped: openssl is not installed (./x test installs it)"
  exit 77
fi
out="$QX_BROWSER_DIR/serve"
rm -rf "$out"
mkdir -p "$out"
cd "$out"

# Every kind, a branch question after the first, and a question with no
# kind; "é" is code page 437 byte 0x82.
printf '? Do you drink tea ?\n\r\n+: Which tea ?\n\r\n# Your phone number ?\n\r\n Now a few words about you.\n\r\n: Your first name ?\n\r\n; Anything else ? Caf\x82\n\r\n@ Today'"'"'s date ?\n\r\n' > EVERY.QUE

server=""
stop_server() {
  if [ -n "$server" ] && kill -0 "$server" 2>/dev/null; then
    kill -KILL "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
}
trap stop_server EXIT

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=127.0.0.1 \
  -addext subjectAltName=IP:127.0.0.1 -keyout serve.key -out serve.crt >/dev/null 2>&1
"$QXSURVEY" serve EVERY.QUE --listen 127.0.0.1:0 --tls-cert serve.crt --tls-key serve.key >serve.out 2>serve.log &
server=$!
url=""
results=""
for _ in $(seq 100); do
  url=$(sed -n 's/^Open \(https:[^ ]*\)$/\1/p' serve.out)
  results=$(sed -n 's/^Results \(https:[^ ]*\)$/\1/p' serve.out)
  [ -n "$url" ] && [ -n "$results" ] && break
  kill -0 "$server" 2>/dev/null || { cat serve.log; echo "the server did not start"; exit 1; }
  sleep 0.1
done
[ -n "$url" ] && [ -n "$results" ] || { cat serve.out serve.log; echo "the server printed no links"; exit 1; }
case $url in https://127.0.0.1:*/) ;; *) echo "unexpected link: $url"; exit 1 ;; esac

(cd "$QX_BROWSER_DIR" && node survey_form.mjs "$url" "$results" "$out")

kill -TERM "$server"
status=0
wait "$server" || status=$?
server=""
[ "$status" -eq 0 ] || { cat serve.log; echo "serve ended with status $status after SIGTERM"; exit 1; }

"$QXSURVEY" export EVERY.QUE > answers.csv
fail=0
for want in 'response,started,finished,complete,Do you drink tea ?,Which tea ?,Your phone number ?' \
            'Anything else ? Café' \
            ',1,Yes,Green,555-123-4567,,<script>alert(1)</script> Zoë light,,12-22-26' \
            ',1,Yes,Green,555-123-4567,,<script>alert(1)</script> Zoë dark,,12-22-26'; do
  grep -qF -- "$want" answers.csv || { echo "export lacks: $want"; fail=1; }
done
# The log: one line per request, no answer, no token and no secret in it
# (the phone number sent three times in each session: wrong, right, changed).
[ "$(grep -c ' POST /q/2 ' serve.log)" -eq 6 ] || { echo "not six log lines for the phone number"; fail=1; }
grep -qF -- "${results##*/}" serve.log && { echo "the results secret reached the log"; fail=1; }
grep -q ' GET /r/-/answers.csv 200 ' serve.log || { echo "no log line for the download"; fail=1; }
if grep -qE 'Zo|555|alert' serve.log; then echo "an answer reached the log"; fail=1; fi
if grep -qE 'qxsurvey=' serve.log; then echo "a token reached the log"; fail=1; fi
if [ "$fail" -ne 0 ]; then
  cat answers.csv serve.log
  exit 1
fi
echo "survey form: served, answered twice in chromium, exported"
