#!/usr/bin/env bash
# The first page of `qxsurvey serve` against nginx serving the same bytes as
# a static file, side by side in one run, with wrk at 1, 50, 200 and 1,000
# connections; then 5,000 idle connections held by serve: its threads and
# its memory before and after.
#
#   bench/bench_first_page.sh QXSURVEY [SECONDS]
#
# SECONDS: each wrk run (10 by default). QX_BENCH_RUNS: runs at each number
# of connections (3; the table shows the median). QX_BENCH_IDLE: the idle
# connections (5000). nginx and wrk are Debian's; the script installs them
# with apt-get when they are missing (apt-get install nginx wrk). Everything
# listens on 127.0.0.1 only: a private nginx with its own prefix,
# configuration and PID file, stopped by its PID at the end, and serve on a
# free port, stopped by its PID with SIGTERM.
set -euo pipefail

if (( $# < 1 )); then
  echo "usage: bench/bench_first_page.sh QXSURVEY [SECONDS]" >&2
  exit 2
fi
qxsurvey=$(realpath "$1")
seconds=${2:-10}
runs=${QX_BENCH_RUNS:-3}
idle=${QX_BENCH_IDLE:-5000}

missing=()
command -v nginx >/dev/null 2>&1 || [[ -x /usr/sbin/nginx ]] || missing+=(nginx)
command -v wrk >/dev/null 2>&1 || missing+=(wrk)
if (( ${#missing[@]} > 0 )); then
  sudo=()
  (( $(id -u) == 0 )) || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}" </dev/null
fi
nginx_server="$(cd "$(dirname "$0")/.." && pwd)/tests/support/nginx_server.sh"

ulimit -n "$(ulimit -Hn)"
work=$(mktemp -d "${TMPDIR:-/tmp}/qx-first-page.XXXXXX")
chmod 755 "$work"
serve_pid=""
nginx_pid=""
stop_all() {
  [[ -n $serve_pid ]] && kill -TERM "$serve_pid" 2>/dev/null && wait "$serve_pid" 2>/dev/null || true
  [[ -n $nginx_pid ]] && "$nginx_server" stop "$work/nginx" || true
  rm -rf "$work"
}
trap stop_all EXIT

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Ten questions, every kind twice (as bench_serve_load's).
printf '%s\n\r\n' '? Q1 yes or no ?' '# Q2 phone ?' ': Q3 name ?' '; Q4 remark ?' '@ Q5 date ?' \
  '? Q6 yes or no ?' '# Q7 phone ?' ': Q8 town ?' '; Q9 remark ?' '@ Q10 date ?' >"$work/SURVEY.QUE"

# serve, its log in a file as nginx's access log is.
start_serve() {
  "$qxsurvey" serve "$work/SURVEY.QUE" --db "$work/SURVEY.db" --listen 127.0.0.1:0 "$@" \
    >"$work/serve.out" 2>>"$work/serve.log" &
  serve_pid=$!
  for _ in $(seq 100); do
    serve_url=$(grep -o 'http://[^ ]*/' "$work/serve.out" 2>/dev/null || true)
    [[ -n $serve_url ]] && return 0
    sleep 0.05
  done
  echo "serve did not start:" >&2
  cat "$work/serve.log" >&2
  exit 1
}
stop_serve() {
  kill -TERM "$serve_pid"
  wait "$serve_pid" || true
  serve_pid=""
}

start_serve --max-per-ip 0
# The same bytes as a static file, with the same headers.
mkdir -p "$work/www" "$work/nginx"
python3 - "$serve_url" "$work/www/index.html" "$work/nginx/headers.conf" <<'PY'
import sys, urllib.request
with urllib.request.urlopen(sys.argv[1]) as reply:
    open(sys.argv[2], "wb").write(reply.read())
    keep = ("Content-Security-Policy", "X-Content-Type-Options", "X-Frame-Options",
            "Referrer-Policy", "Cache-Control")
    with open(sys.argv[3], "w") as out:
        for name in keep:
            value = reply.headers.get(name)
            if value:
                out.write("add_header %s \"%s\";\n" % (name, value))
PY
chmod -R a+rX "$work/www"
nginx_port=$(free_port)
cat >"$work/nginx/site.conf" <<NGINX_CONF
types { text/html html; }
charset utf-8;
server {
  listen 127.0.0.1:$nginx_port;
  root $work/www;
  index index.html;
  include $work/nginx/headers.conf;
}
NGINX_CONF
nginx_pid=$("$nginx_server" start "$work/nginx" "$work/nginx/site.conf" auto)
nginx_url="http://127.0.0.1:$nginx_port/"
python3 -c "import sys, urllib.request; sys.stdout.buffer.write(urllib.request.urlopen('$nginx_url').read())" \
  >"$work/nginx/fetched"
cmp -s "$work/nginx/fetched" "$work/www/index.html" || { echo "nginx does not serve the same bytes" >&2; exit 1; }

rate() {  # connections url -> requests per second
  local threads=$(( $1 < 4 ? $1 : 4 ))
  wrk -t"$threads" -c"$1" -d"${seconds}s" "$2" | awk '/^Requests\/sec:/ {print $2}'
}
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

echo "First page, ${seconds} s per run, median of $runs (requests per second):"
echo
echo "| Connections | nginx | serve | serve / nginx |"
echo "|---|---|---|---|"
for connections in 1 50 200 1000; do
  ours=()
  theirs=()
  for (( run = 0; run < runs; run++ )); do
    theirs+=("$(rate "$connections" "$nginx_url")")
    ours+=("$(rate "$connections" "$serve_url")")
  done
  a=$(median "${theirs[@]}")
  b=$(median "${ours[@]}")
  python3 -c "print('| %s | %.0f | %.0f | %.2f |' % ($connections, $a, $b, $b / $a))"
done
stop_serve

# Idle connections: each sends one request and keeps its connection open.
extra=(--max-per-ip 0 --max-connections $(( idle + 1000 )))
if "$qxsurvey" serve --help | grep -q -- --header-timeout; then extra+=(--header-timeout 120); fi
start_serve "${extra[@]}"
python3 - "$serve_pid" "${serve_url#http://}" "$idle" <<'PY'
import socket, sys, time
pid, where, count = sys.argv[1], sys.argv[2].rstrip("/"), int(sys.argv[3])
host, port = where.rsplit(":", 1)
def status():
    fields = {}
    for line in open("/proc/%s/status" % pid):
        key, _, value = line.partition(":")
        if key in ("Threads", "VmRSS"):
            fields[key] = value.split()[0]
    return int(fields["Threads"]), int(fields["VmRSS"]) / 1024.0
request = b"GET /style.css HTTP/1.1\r\nHost: t\r\n\r\n"
warm = socket.create_connection((host, int(port)))
warm.sendall(request)
warm.recv(65536)
time.sleep(0.5)
threads0, rss0 = status()
held = []
for i in range(count):
    s = socket.create_connection((host, int(port)), timeout=10)
    s.sendall(request)
    held.append(s)
for s in held:
    s.recv(65536)
time.sleep(1.0)
threads1, rss1 = status()
for s in held:
    s.close()
time.sleep(1.0)
threads2, rss2 = status()
print()
print("%d idle connections (each after one request): threads %d -> %d, memory (VmRSS) "
      "%.1f MB -> %.1f MB (+%.1f MB); all closed: %d threads, %.1f MB"
      % (count, threads0, threads1, rss0, rss1, rss1 - rss0, threads2, rss2))
PY
stop_serve
