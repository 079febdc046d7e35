#!/usr/bin/env bash
# A private PostgreSQL server for the tests, in a folder of its own.
#
#   pg_server.sh bindir       prints the folder of initdb and pg_ctl; status 1
#                             when PostgreSQL is not installed
#   pg_server.sh start DIR    makes DIR (it must not exist or be empty), creates
#                             a database cluster in it and starts the server;
#                             prints shell lines to eval: PGHOST, PGPORT, PGUSER,
#                             PGDATABASE and QX_TEST_PG (a libpq connection string)
#   pg_server.sh stop DIR     stops that server, waits until it is gone and
#                             removes DIR; does nothing when DIR does not exist
#   pg_server.sh halt DIR     stops that server but keeps DIR (a server that
#                             goes away, for the outage tests)
#   pg_server.sh resume DIR   starts a halted server again
#
# The server listens on a Unix socket in DIR/socket only (no TCP), and both the
# folder and the socket are open to their owner alone. The only role, "qx", is
# trusted on that socket: who can reach the socket may connect. initdb and the
# server refuse to run as root, so under root they run as the user named by
# QX_PG_USER (default: nobody), who owns DIR; root still connects, as it may
# open any file.
set -euo pipefail

readonly port=5432
readonly role=qx

bindir() {
  local initdb
  if initdb=$(command -v initdb 2>/dev/null); then
    dirname "$initdb"
    return 0
  fi
  # Debian keeps the server programs out of PATH, one folder per version.
  local best
  best=$(printf '%s\n' /usr/lib/postgresql/*/bin/pg_ctl | sort -V | tail -n 1)
  [[ -x $best && -x ${best%/pg_ctl}/initdb ]] || return 1
  dirname "$best"
}

# Runs a command as the server's owner, from DIR (the owner may not be able
# to enter the caller's folder).
as_owner() {
  if (( $(id -u) == 0 )); then
    local user=${QX_PG_USER:-nobody}
    (cd "$dir" && setpriv --reuid="$(id -u "$user")" --regid="$(id -g "$user")" --clear-groups \
      env HOME="$dir" "$@")
  else
    (cd "$dir" && "$@")
  fi
}

start() {
  local bin
  bin=$(bindir) || { echo "pg_server: PostgreSQL is not installed (Debian: postgresql)" >&2; return 1; }
  mkdir -p "$dir"
  [[ -z $(ls -A "$dir") ]] || { echo "pg_server: $dir is not empty" >&2; return 1; }
  chmod 700 "$dir"
  mkdir "$dir/socket"
  (( $(id -u) != 0 )) || chown -R "${QX_PG_USER:-nobody}:" "$dir"

  if ! as_owner "$bin/initdb" -D "$dir/data" -U "$role" --auth=trust --no-sync \
      --encoding=UTF8 --no-locale >"$dir/initdb.log" 2>&1; then
    echo "pg_server: initdb failed:" >&2
    tail -n 20 "$dir/initdb.log" >&2
    return 1
  fi
  cat >>"$dir/data/postgresql.conf" <<EOF
listen_addresses = ''
port = $port
unix_socket_directories = '$dir/socket'
unix_socket_permissions = 0700
fsync = off
full_page_writes = off
synchronous_commit = off
max_connections = 40
EOF
  if ! as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 start >/dev/null 2>&1; then
    echo "pg_server: the server did not start:" >&2
    tail -n 20 "$dir/server.log" >&2
    return 1
  fi
  local socket=$dir/socket
  printf 'export PGHOST=%q PGPORT=%q PGUSER=%q PGDATABASE=postgres\n' "$socket" "$port" "$role"
  printf 'export QX_TEST_PG=%q\n' "host=$socket port=$port user=$role dbname=postgres"
}

# True while the process runs; an ended one that its parent has not yet
# collected (a zombie) counts as gone.
running() {
  local stat
  [[ $1 =~ ^[0-9]+$ ]] && stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [[ ${stat%% *} != Z ]]
}

stop() {
  [[ -d $dir ]] || return 0
  local status=0
  if [[ -f $dir/data/postmaster.pid ]]; then
    local bin pid
    pid=$(head -n 1 "$dir/data/postmaster.pid")
    bin=$(bindir) || true
    if [[ -z $bin ]] || ! as_owner "$bin/pg_ctl" -D "$dir/data" -m fast -w -t 60 stop >/dev/null 2>&1; then
      # pg_ctl could not do it: end the server by its recorded PID.
      if running "$pid"; then
        kill -QUIT "$pid" 2>/dev/null || true
        for _ in $(seq 50); do running "$pid" || break; sleep 0.1; done
      fi
    fi
    if running "$pid"; then
      echo "pg_server: the server (PID $pid) is still running; $dir kept" >&2
      return 1
    fi
  fi
  rm -rf "$dir" || status=$?
  return "$status"
}

halt() {
  as_owner "$(bindir)/pg_ctl" -D "$dir/data" -m fast -w -t 60 stop >/dev/null
}

resume() {
  as_owner "$(bindir)/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 start >/dev/null
}

case "${1:-}:$#" in
  bindir:1) bindir ;;
  start:2) dir=$(realpath -m "$2"); start ;;
  stop:2) dir=$(realpath -m "$2"); stop ;;
  halt:2) dir=$(realpath -m "$2"); halt ;;
  resume:2) dir=$(realpath -m "$2"); resume ;;
  *)
    echo "usage: pg_server.sh bindir | start DIR | stop DIR | halt DIR | resume DIR" >&2
    exit 2
    ;;
esac
