#!/usr/bin/env bash
# A private nginx for the tests and the benchmarks, in a folder of its own,
# with its own prefix, logs, temporary folders and pid file; stopped by its
# PID, never by name.
#
#   nginx_server.sh start DIR HTTP_CONF [WORKERS]
#                             starts nginx on the configuration in the file
#                             HTTP_CONF (what goes inside the http block:
#                             its servers, which listen on 127.0.0.1 only),
#                             WORKERS worker processes (1); DIR must exist and
#                             be empty; prints the master's PID
#   nginx_server.sh stop DIR  stops that nginx gracefully, then for good after
#                             5 s, and waits until it is gone; does nothing
#                             when it does not run
#
# Status 77 from start when nginx is not installed (Debian: nginx).
set -euo pipefail

nginx=$(command -v nginx 2>/dev/null || echo /usr/sbin/nginx)

start() {
  local dir=$1 http_conf=$2 workers=${3:-1}
  [[ -x $nginx ]] || { echo "nginx is not installed" >&2; exit 77; }
  dir=$(cd "$dir" && pwd)
  # nginx's workers run as nobody under root: the files they read must be
  # theirs to read.
  chmod 755 "$dir"
  cat >"$dir/nginx.conf" <<NGINX_CONF
worker_processes $workers;
pid $dir/nginx.pid;
error_log $dir/error.log;
events { worker_connections 4096; }
http {
  access_log $dir/access.log;
  client_body_temp_path $dir/body;
  proxy_temp_path $dir/proxy;
  fastcgi_temp_path $dir/fastcgi;
  uwsgi_temp_path $dir/uwsgi;
  scgi_temp_path $dir/scgi;
  include $(cd "$(dirname "$http_conf")" && pwd)/$(basename "$http_conf");
}
NGINX_CONF
  "$nginx" -p "$dir" -c "$dir/nginx.conf" >&2 || { cat "$dir/error.log" >&2 2>/dev/null; exit 1; }
  local _
  for _ in $(seq 50); do [[ -s $dir/nginx.pid ]] && break; sleep 0.1; done
  [[ -s $dir/nginx.pid ]] || { echo "nginx wrote no pid file" >&2; exit 1; }
  cat "$dir/nginx.pid"
}

stop() {
  local dir=$1 pid _
  [[ -s $dir/nginx.pid ]] || return 0
  pid=$(cat "$dir/nginx.pid")
  kill -QUIT "$pid" 2>/dev/null || return 0
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
}

case ${1:-} in
  start) [[ $# -ge 3 ]] || { echo "usage: nginx_server.sh start DIR HTTP_CONF [WORKERS]" >&2; exit 2; }; start "$2" "$3" "${4:-1}" ;;
  stop) [[ $# -eq 2 ]] || { echo "usage: nginx_server.sh stop DIR" >&2; exit 2; }; stop "$2" ;;
  *) echo "usage: nginx_server.sh start DIR HTTP_CONF [WORKERS] | stop DIR" >&2; exit 2 ;;
esac
