# The manual page's nginx example, as it stands there, in front of
# qxsurvey serve --trust-proxy: a private nginx on 127.0.0.1 with its own
# prefix, pid file and a certificate made by openssl, stopped by its PID.
# Through it, serve sees each client's own address (its bound of new
# responses counts them apart, and a made-up X-Forwarded-For changes
# nothing) and the HTTPS the client used (the cookie is Secure, the page
# carries Strict-Transport-Security). Clients come from 127.0.0.2 to
# 127.0.0.5, by curl.

source "$(dirname "$0")/survey_lib.sh"
nginx_server="$QX_SOURCE_DIR/tests/support/nginx_server.sh"
{ command -v nginx >/dev/null || [ -x /usr/sbin/nginx ]; } ||
  { echo "skipped: nginx is not installed (./x test installs it)"; exit 77; }
for tool in openssl curl; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed (./x test installs it)"; exit 77; }
done
cd "$QXS_DIR" || exit 1
chmod 755 "$QXS_DIR"
printf '? Coming on Friday ?\n\r\n: Your name ?\n\r\n' >FRI.QUE

stop_nginx() {
  "$nginx_server" stop "$QXS_DIR/nginx"
  qxs_kill_background
}
trap stop_nginx EXIT

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

qxs_serve FRI.QUE --listen 127.0.0.1:0 --trust-proxy 127.0.0.1 --max-new-per-ip 1

# The example: the lines between its markers, roff's escapes undone, with
# this test's port, files and serve in place of the manual's.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=proxy \
  -addext subjectAltName=IP:127.0.0.1 -keyout proxy.key -out proxy.crt >/dev/null 2>&1 ||
  qx_fail "openssl made no certificate"
port=$(free_port)
mkdir -p nginx
qxs_manual_lines '/^\.\\" nginx example begins/' '/^\.\\" nginx example ends/' >example.conf
grep -q 'proxy_pass http://127.0.0.1:8080;' example.conf || qx_fail "no example in the manual page: $(cat example.conf)"
sed -e "s|listen 443 ssl;|listen 127.0.0.1:$port ssl;|" \
  -e "s|/etc/ssl/certs/survey.pem|$QXS_DIR/proxy.crt|" \
  -e "s|/etc/ssl/private/survey.key|$QXS_DIR/proxy.key|" \
  -e "s|http://127.0.0.1:8080|http://127.0.0.1:$QXS_PORT|" example.conf >server.conf
"$nginx_server" start "$QXS_DIR/nginx" server.conf >/dev/null 2>nginx/start.err ||
  qx_fail "nginx did not start: $(cat nginx/start.err)"
base="https://127.0.0.1:$port"

# A new response begun and answered from the client's own address through
# the proxy.
first_answer() { qxs_first_answer "$base" "$@"; }
[ "$(first_answer 127.0.0.2)" = 303 ] || qx_fail "the first client's answer through the proxy: $(tail -n 3 serve.log)"
[ "$(first_answer 127.0.0.3)" = 303 ] || qx_fail "another client was counted as the first"
[ "$(first_answer 127.0.0.2)" = 429 ] || qx_fail "the first client's second response was not bounded"
[ "$(first_answer 127.0.0.2 -H 'X-Forwarded-For: 198.51.100.9')" = 429 ] ||
  qx_fail "a made-up X-Forwarded-For was believed"
[ "$(sqlite3 FRI.db 'SELECT count(*) FROM responses')" = 2 ] || qx_fail "not two responses kept"

headers=$(curl -sk --max-time 5 --interface 127.0.0.4 -D - -o /dev/null -X POST \
  -H 'Content-Type: application/x-www-form-urlencoded' "$base/start")
grep -qi '^Set-Cookie: qxsurvey=.*; Secure' <<<"$headers" || qx_fail "the cookie is not Secure behind https: $headers"
grep -qi '^Strict-Transport-Security: max-age=31536000' <<<"$headers" || qx_fail "no Strict-Transport-Security: $headers"
# Straight to serve, the same headers are nobody's word.
direct=$(curl -s --max-time 5 --interface 127.0.0.5 -D - -o /dev/null -X POST -H 'X-Forwarded-Proto: https' \
  -H 'Content-Type: application/x-www-form-urlencoded' "http://127.0.0.1:$QXS_PORT/start")
grep -qi '^Set-Cookie: qxsurvey=' <<<"$direct" || qx_fail "no cookie straight from serve: $direct"
grep -qi '^Set-Cookie: .*Secure' <<<"$direct" && qx_fail "a client's own X-Forwarded-Proto was believed: $direct"
grep -q ' POST /start 429 ' serve.log || qx_fail "no 429 in serve's log"
echo "nginx in front of serve --trust-proxy: ok"
