# The load-balancing example of the manual page, as it is written there:
# Debian's nginx in front of two serve processes over one PostgreSQL
# server (the tests' private one), respondents through nginx only. Both
# servers take answers, and nothing is lost, mixed or doubled. nginx runs
# on 127.0.0.1 with a prefix, configuration and PID file of its own, and is
# stopped by its PID.

source "$(dirname "$0")/survey_lib.sh"

nginx=$(command -v nginx || echo /usr/sbin/nginx)
[ -x "$nginx" ] || { echo "SKIP: nginx is not installed (Debian: nginx)"; exit 77; }
[ -n "${QX_TEST_PG:-}" ] || { echo "SKIP: no PostgreSQL server (QX_TEST_PG; ./x test starts one)"; exit 77; }
command -v psql >/dev/null || qx_fail "the psql command is not installed"
cd "$QXS_DIR" || exit 1
schema="nginx$(date +%s%N | tail -c 10)$$"
db="$QX_TEST_PG schema=$schema"
sql() { PGOPTIONS="-c search_path=$schema" psql -X -q -At "$QX_TEST_PG" -c "$1"; }

# The example: from the comment that marks it to the end of its block.
sed -n '/^\.\\" The example the tests run/,/^\.fi/p' "$QX_SOURCE_DIR/docs/qxsurvey.1" |
  grep -v '^\.' | sed 's/\\-/-/g; s/\\e/\\/g' >example.conf
grep -q 'upstream qxsurvey' example.conf || qx_fail "no example found in the manual page"

printf ': One ?\n\r\n: Two ?\n\r\n: Three ?\n\r\n: Four ?\n\r\n: Five ?\n\r\n' >S.QUE
ports=()
for name in one two; do
  "$QXSURVEY" serve S.QUE --db "$db" --listen 127.0.0.1:0 --db-connections 2 --max-per-ip 0 \
    --max-new-per-ip 0 >"$name.out" 2>"$name.log" &
  QXS_PIDS+=("$!")
  port=""
  deadline=$((SECONDS + QX_TIMEOUT))
  until [ -n "$port" ]; do
    [ "$SECONDS" -lt "$deadline" ] || qx_fail "serve $name printed no link: $(cat "$name.log")"
    sleep 0.05
    port=$(sed -n 's|.*http://127\.0\.0\.1:\([0-9]*\)/.*|\1|p' "$name.out")
  done
  ports+=("$port")
done

# A free port for nginx: one the system gives, let go just before.
front=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir nginx
sed "s/127\.0\.0\.1:8081/127.0.0.1:${ports[0]}/; s/127\.0\.0\.1:8082/127.0.0.1:${ports[1]}/;
     s/listen 80;/listen 127.0.0.1:$front;/" example.conf >nginx/example.conf
cat >nginx/nginx.conf <<CONF
worker_processes 2;
daemon off;
pid $QXS_DIR/nginx/nginx.pid;
error_log $QXS_DIR/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log $QXS_DIR/nginx/access.log;
  client_body_temp_path $QXS_DIR/nginx/body;
  proxy_temp_path $QXS_DIR/nginx/proxy;
  fastcgi_temp_path $QXS_DIR/nginx/fastcgi;
  uwsgi_temp_path $QXS_DIR/nginx/uwsgi;
  scgi_temp_path $QXS_DIR/nginx/scgi;
  include $QXS_DIR/nginx/example.conf;
}
CONF
# Its workers run as nobody under root: the folder must let them in.
chmod 755 "$QXS_DIR"
"$nginx" -t -p "$QXS_DIR/nginx" -c "$QXS_DIR/nginx/nginx.conf" >nginx/check.log 2>&1 ||
  qx_fail "nginx refuses the example: $(cat nginx/check.log)"
"$nginx" -p "$QXS_DIR/nginx" -c "$QXS_DIR/nginx/nginx.conf" </dev/null >nginx/start.log 2>&1 &
nginx_pid=$!
# nginx ends its workers itself on SIGQUIT (SIGKILL would leave them).
stop_nginx() {
  kill -QUIT "$nginx_pid" 2>/dev/null
  wait "$nginx_pid" 2>/dev/null
}
trap 'stop_nginx; qxs_kill_background' EXIT
deadline=$((SECONDS + QX_TIMEOUT))
until python3 -c "import urllib.request; urllib.request.urlopen('http://127.0.0.1:$front/')" 2>/dev/null; do
  [ "$SECONDS" -lt "$deadline" ] || qx_fail "nginx does not answer: $(cat nginx/start.log nginx/error.log)"
  sleep 0.1
done

python3 "$QX_SOURCE_DIR/tests/e2e/survey_respondents.py" "$front" 4 acknowledged 8 >respondents.out ||
  qx_fail "the respondents failed: $(cat respondents.out)"
grep -q '^statuses: 303=[0-9]*$' respondents.out || qx_fail "not every answer was taken: $(cat respondents.out)"
for name in one two; do
  grep -q ' POST /q/[0-9]* 303 ' "$name.log" || qx_fail "serve $name took no answer through nginx"
done
[ "$(wc -l <acknowledged)" -ge 100 ] || qx_fail "only $(wc -l <acknowledged) answers acknowledged"
sql "SELECT value FROM answers" | sort >kept
missing=$(sort acknowledged | comm -23 - kept | wc -l)
[ "$missing" = 0 ] || qx_fail "$missing acknowledged answers are not kept"
browser="split_part(value, '-', 1) || '-' || split_part(value, '-', 2)"
[ -z "$(sql "SELECT response_id FROM answers GROUP BY 1 HAVING count(DISTINCT $browser) <> 1")" ] ||
  qx_fail "a response holds the answers of several browsers"
[ -z "$(sql "SELECT $browser FROM answers GROUP BY 1 HAVING count(DISTINCT response_id) <> 1")" ] ||
  qx_fail "a browser's answers went into several responses"
echo "PASS: $(wc -l <acknowledged) answers through nginx to two servers"
