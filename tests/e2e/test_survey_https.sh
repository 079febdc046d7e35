# qxsurvey serve over HTTPS of its own, as an organiser runs it: a
# certificate or key that cannot be used ends it with status 2 before it
# listens; SIGHUP serves a renewed certificate to new connections and keeps
# the one in use when the files fail to load; the organiser's results link
# shows the counts and downloads them, never reaches the log, outlives a
# restart and stops working once results-link --new replaced it; invite
# takes the base of its links from --url, else QXSURVEY_URL, else says where
# they point. Certificates by openssl, requests by curl, to 127.0.0.1 only.

source "$(dirname "$0")/survey_lib.sh"
for tool in openssl curl; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed (./x test installs it)"; exit 77; }
done
cd "$QXS_DIR" || exit 1
printf '? Coming on Friday ?\n\r\n: Your name ?\n\r\n' >FRI.QUE

# A certificate for 127.0.0.1 and its key: NAME.crt, NAME.key.
make_pair() {
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "/CN=$1" \
    -addext subjectAltName=IP:127.0.0.1 -keyout "$1.key" -out "$1.crt" >/dev/null 2>&1 ||
    qx_fail "openssl made no certificate"
}
# The SHA-256 of a certificate file, or of the one the server shows.
print_of() { openssl x509 -in "$1" -noout -fingerprint -sha256; }
served_print() {
  openssl s_client -connect "127.0.0.1:$QXS_PORT" </dev/null 2>/dev/null | openssl x509 -noout -fingerprint -sha256
}
# Waits until the log holds a line matching $1.
wait_log() {
  local deadline=$((SECONDS + QX_TIMEOUT))
  until grep -q -- "$1" serve.log; do
    [ "$SECONDS" -lt "$deadline" ] || qx_fail "the log never said: $1: $(cat serve.log)"
    sleep 0.05
  done
}
make_pair first
make_pair second
echo "not a certificate" >junk.pem

# --- what cannot be used, before anything listens ---------------------------------
check_refused() {
  local says=$1 status=0
  shift
  "$QXSURVEY" serve FRI.QUE --listen 127.0.0.1:0 "$@" >refused.out 2>refused.err </dev/null || status=$?
  [ "$status" = 2 ] || qx_fail "serve $* ended with $status: $(cat refused.err)"
  grep -qF -- "$says" refused.err || qx_fail "serve $* did not say \"$says\": $(cat refused.err)"
  [ ! -s refused.out ] || qx_fail "serve $* printed a link: $(cat refused.out)"
}
check_refused "cannot read the certificate missing.crt: No such file or directory" \
  --tls-cert missing.crt --tls-key first.key
check_refused "cannot read the key missing.key" --tls-cert first.crt --tls-key missing.key
check_refused "the certificate junk.pem cannot be used" --tls-cert junk.pem --tls-key first.key
check_refused "the key second.key is not the key of the certificate first.crt" \
  --tls-cert first.crt --tls-key second.key
check_refused "--tls-cert requires --tls-key" --tls-cert first.crt
check_refused "--trust-proxy: not an address or a network: proxy.example" --trust-proxy proxy.example
check_refused "--behind-tls is gone" --behind-tls
[ ! -e FRI.db ] || qx_fail "a refused start made a database"

# --- a respondent and the organiser over HTTPS ---------------------------------
cp first.crt served.crt
cp first.key served.key
qxs_serve FRI.QUE --listen 127.0.0.1:0 --tls-cert served.crt --tls-key served.key
base="https://127.0.0.1:$QXS_PORT"
grep -qx "Open $base/" serve.out || qx_fail "no https link: $(cat serve.out)"
results=$(sed -n 's|^Results \(https://.*\)$|\1|p' serve.out)
[[ $results =~ ^$base/r/[A-Za-z0-9_-]{32}$ ]] || qx_fail "no results link: $(cat serve.out)"
secret=${results##*/}
# The same secret with its last letter changed (to A, or to B where it already ends in A).
if [ "${secret: -1}" = A ]; then wrong_secret=${secret%?}B; else wrong_secret=${secret%?}A; fi
[ "$(served_print)" = "$(print_of first.crt)" ] || qx_fail "not the first certificate"

curl_k() { curl -sk --max-time 5 "$@"; }
[ "$(curl_k -o /dev/null -w '%{http_code}' "$results")" = 200 ] || qx_fail "the results page is not served"
curl_k "$results" | grep -q 'No responses yet.' || qx_fail "the results page of nothing"
curl_k -c jar -b jar -o /dev/null -X POST -H 'Content-Type: application/x-www-form-urlencoded' "$base/start"
grep -q qxsurvey jar || qx_fail "no cookie over https"
grep -q '^#HttpOnly_127.0.0.1	FALSE	/	TRUE' jar || qx_fail "the cookie is not Secure: $(cat jar)"
form=$(curl_k -b jar "$base/q/1" | sed -n 's/.*name="form" value="\([^"]*\)".*/\1/p')
[ -n "$form" ] || qx_fail "no form token on question 1"
curl_k -b jar -o /dev/null --data "form=$form&answer=Y" "$base/q/1"
curl_k -b jar -o /dev/null --data "form=$form&answer=Ann+Smith" "$base/q/2"
curl_k "$results" | grep -q '1 response: 1 complete, 0 incomplete' || qx_fail "the results page does not count the answer"
curl_k "$results/answers.csv" | grep -q ',1,Yes,Ann Smith' || qx_fail "the CSV download lacks the answer"
curl_k "$results/answers.json" | grep -q '"Ann Smith"' || qx_fail "the JSON download lacks the answer"
for wrong in "$base/r/$wrong_secret" "$base/r/$wrong_secret/answers.csv" "$base/r/short"; do
  [ "$(curl_k -o /dev/null -w '%{http_code}' "$wrong")" = 404 ] || qx_fail "a wrong secret is not 404: $wrong"
done

# --- SIGHUP: a renewed certificate, then files that fail ---------------------------------
cp second.crt served.crt
cp second.key served.key
kill -HUP "$QXS_SERVER"
wait_log 'SIGHUP: certificate and key read again'
[ "$(served_print)" = "$(print_of second.crt)" ] || qx_fail "SIGHUP did not serve the renewed certificate"
cp junk.pem served.crt
kill -HUP "$QXS_SERVER"
wait_log 'SIGHUP: the certificate in use stays: the certificate served.crt cannot be used'
[ "$(served_print)" = "$(print_of second.crt)" ] || qx_fail "a failed reload changed the certificate"
kill -0 "$QXS_SERVER" 2>/dev/null || qx_fail "SIGHUP ended the server"

grep -q ' GET /r/- 200 ' serve.log || qx_fail "no masked line for the results: $(cat serve.log)"
grep -q ' GET /r/-/answers.csv 200 ' serve.log || qx_fail "no masked line for the download"
grep -qF -- "$secret" serve.log && qx_fail "the results secret reached the log"
grep -qF -- "$wrong_secret" serve.log && qx_fail "a wrong secret reached the log"

# --- a restart keeps the link; --new replaces it --------------------------------
kill -TERM "$QXS_SERVER"
status=0
wait "$QXS_SERVER" || status=$?
[ "$status" = 0 ] || qx_fail "serve ended with $status on SIGTERM"
cp second.crt served.crt
qxs_serve FRI.QUE --listen 127.0.0.1:0 --tls-cert served.crt --tls-key served.key
grep -q '^Results' serve.out && qx_fail "a restart printed another results link"
grep -q 'the results link printed before still opens the results' serve.log ||
  qx_fail "a restart did not say the link still works: $(cat serve.log)"
results="https://127.0.0.1:$QXS_PORT/r/$secret"
[ "$(curl_k -o /dev/null -w '%{http_code}' "$results")" = 200 ] || qx_fail "the link did not outlive a restart"

status=0
"$QXSURVEY" results-link FRI.QUE --url "https://127.0.0.1:$QXS_PORT" >again.out 2>again.err || status=$?
[ "$status" = 2 ] && grep -q 'has a results link already' again.err ||
  qx_fail "results-link without --new made another: $status $(cat again.err)"
renewed=$("$QXSURVEY" results-link FRI.QUE --new --url "https://127.0.0.1:$QXS_PORT/") ||
  qx_fail "results-link --new failed"
[[ $renewed =~ ^https://127\.0\.0\.1:$QXS_PORT/r/[A-Za-z0-9_-]{32}$ ]] || qx_fail "results-link printed $renewed"
[ "$(curl_k -o /dev/null -w '%{http_code}' "$results")" = 404 ] || qx_fail "the old link still opens the results"
[ "$(curl_k -o /dev/null -w '%{http_code}' "$renewed")" = 200 ] || qx_fail "the new link does not open them"
sqlite3 FRI.db 'SELECT token_hash FROM results_links' | grep -qx "$(printf '%s' "${renewed##*/}" | sha256sum | cut -d' ' -f1)" ||
  qx_fail "the database does not keep the new link's hash"
cat FRI.db FRI.db-wal 2>/dev/null | grep -qaF -- "${renewed##*/}" && qx_fail "a secret is in the database file"

# --- where invite's links point -------------------------------------------------
"$QXSURVEY" invite FRI.QUE -n 1 >links 2>note || qx_fail "invite failed: $(cat note)"
grep -q '^http://127\.0\.0\.1:8080/i/' links || qx_fail "invite's default base: $(cat links)"
grep -q 'only this machine opens.*--url BASE.*QXSURVEY_URL' note || qx_fail "invite did not say where the links point: $(cat note)"
QXSURVEY_URL=https://survey.example.org/ "$QXSURVEY" invite FRI.QUE -n 1 >links 2>note
grep -q '^https://survey\.example\.org/i/[A-Za-z0-9_-]\{32\}$' links || qx_fail "QXSURVEY_URL not used: $(cat links)"
[ ! -s note ] || { grep -q 'only this machine' note && qx_fail "a note despite QXSURVEY_URL"; }
QXSURVEY_URL=https://survey.example.org "$QXSURVEY" invite FRI.QUE -n 1 --url https://other.example >links 2>note
grep -q '^https://other\.example/i/' links || qx_fail "--url does not come before QXSURVEY_URL: $(cat links)"
status=0
QXSURVEY_URL=survey.example.org "$QXSURVEY" invite FRI.QUE -n 1 >links 2>note || status=$?
[ "$status" = 2 ] && grep -q 'QXSURVEY_URL: not an http:// or https:// address' note ||
  qx_fail "a base without its scheme was taken: $status $(cat note)"

kill -INT "$QXS_SERVER"
wait "$QXS_SERVER"
echo "serve over https, the results link and invite's base: ok"
