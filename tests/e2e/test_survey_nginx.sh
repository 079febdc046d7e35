# The load-balancing example of the manual page, as it is written there:
# Debian's nginx (a private one, tests/support/nginx_server.sh) in front of
# the two serve processes the page starts, over the primary of the pair,
# respondents through nginx only, each browser from a loopback address of
# its own. Both servers take answers, and nothing is lost, mixed or
# doubled. The servers trust nginx and so count clients by their own
# addresses: a client that has begun all it may is turned away, another
# one is not, and a made-up X-Forwarded-For changes nothing.

source "$(dirname "$0")/pair_lib.sh"
nginx_server="$QX_SOURCE_DIR/tests/support/nginx_server.sh"
{ command -v nginx >/dev/null || [ -x /usr/sbin/nginx ]; } ||
  { echo "SKIP: nginx is not installed (./x test installs it)"; exit 77; }
command -v curl >/dev/null || { echo "SKIP: curl is not installed (./x test installs it)"; exit 77; }
chmod 755 "$QXS_DIR"

stop_all() {
  "$nginx_server" stop "$QXS_DIR/nginx"
  qxs_kill_background
}
trap stop_all EXIT

qxs_manual_lines '/^\.\\" The example the tests run/' >example.conf
grep -q 'upstream qxsurvey' example.conf || qx_fail "no example found in the manual page"
qxs_manual_lines '/^\.\\" The servers the tests run/' >servers.txt
mapfile -t servers <servers.txt
[ "${#servers[@]}" = 2 ] || qx_fail "not two servers in the manual page: $(cat servers.txt)"

# Each server as the page starts it, over the pair on a port the system
# gives, the upstream's address replaced by it; each lets a client begin
# one response a minute, so that the bound shows at once.
cp example.conf front.conf
names=() pids=()
for line in "${servers[@]}"; do
  read -ra words <<<"$line"
  [ "${words[*]:0:3}" = "qxsurvey serve SURVEY.QUE" ] || qx_fail "not a serve line: $line"
  args=() listen=""
  for ((i = 3; i < ${#words[@]}; i++)); do
    if [ "${words[i]}" = --listen ]; then
      listen=${words[i + 1]}
      args+=(--listen 127.0.0.1:0)
      i=$((i + 1))
    else
      args+=("${words[i]}")
    fi
  done
  grep -q "server $listen;" front.conf || qx_fail "serve on $listen is not upstream: $(cat example.conf)"
  names+=("server${#names[@]}")
  qxs_serve_as "${names[-1]}" S.QUE "${args[@]}" --db "$PAIR_DB" --db-connections 2 --max-new-per-ip 1
  sed -i "s/server $listen;/server 127.0.0.1:$QXS_PORT;/" front.conf
  pids+=("$QXS_SERVER")
done
grep -q -- '--trust-proxy 127.0.0.1' servers.txt || qx_fail "the servers do not trust the proxy: $(cat servers.txt)"

front=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
sed -i "s/listen 80;/listen 127.0.0.1:$front;/" front.conf
mkdir nginx
"$nginx_server" start "$QXS_DIR/nginx" front.conf >/dev/null 2>nginx.err ||
  qx_fail "nginx did not start on the example: $(cat nginx.err)"
base="http://127.0.0.1:$front"

python3 "$QX_SOURCE_DIR/tests/e2e/survey_respondents.py" --own-address "$front" 4 acknowledged 8 \
  >respondents.out || qx_fail "the respondents failed: $(cat respondents.out)"
grep -q '^statuses: 303=[0-9]*$' respondents.out || qx_fail "not every answer was taken: $(cat respondents.out)"
for name in "${names[@]}"; do
  grep -q ' POST /q/[0-9]* 303 ' "$name.log" || qx_fail "serve $name took no answer through nginx"
  grep -q ' 429 ' "$name.log" && qx_fail "serve $name turned a browser away: $(grep -m 3 ' 429 ' "$name.log")"
done
pair_expect_kept acknowledged 100

# One client begins until each server has counted it once (nginx sends its
# requests to each in turn), and is turned away from then on, whatever it
# says it is; another client is not.
taken=0
for _ in $(seq 12); do
  [ "$(qxs_first_answer "$base" 127.0.0.2)" = 303 ] && taken=$((taken + 1))
  [ "$taken" = 2 ] && break
done
[ "$taken" = 2 ] || qx_fail "the client 127.0.0.2 did not begin one response on each server ($taken)"
for _ in 1 2; do
  [ "$(qxs_first_answer "$base" 127.0.0.2)" = 429 ] || qx_fail "the client's third response was not bounded"
  [ "$(qxs_first_answer "$base" 127.0.0.2 -H 'X-Forwarded-For: 198.51.100.9')" = 429 ] ||
    qx_fail "a made-up X-Forwarded-For was believed"
done
[ "$(qxs_first_answer "$base" 127.0.0.3)" = 303 ] || qx_fail "another client was counted with the first"
for pid in "${pids[@]}"; do pair_stop_serve "$pid"; done
echo "PASS: $(wc -l <acknowledged) answers through nginx to two servers; clients counted apart"
