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
#   pg_server.sh durable DIR CONNECTIONS [SHARED_BUFFERS]
#                             for the benchmarks: fsync, synchronous commits
#                             and full page writes on, room for CONNECTIONS,
#                             then restarted
#
# A primary with a synchronous standby, each in a folder of its own under DIR
# (DIR/a and DIR/b, either of which may be the primary):
#
#   pg_server.sh pair DIR           makes and starts both; prints shell lines to
#                                   eval: QX_TEST_PG_PAIR (a libpq connection
#                                   string naming both, the primary found by
#                                   target_session_attrs) and QX_TEST_PG_PAIR_DIR
#   pg_server.sh primary DIR        prints the node (a or b) that is the primary
#   pg_server.sh crash DIR NODE     stops NODE at once (pg_ctl -m immediate)
#   pg_server.sh promote DIR NODE   makes the standby NODE the primary, which
#                                   then commits without waiting for a standby
#   pg_server.sh rejoin DIR NODE    makes the stopped NODE anew as the synchronous
#                                   standby of the other one (pg_basebackup -R)
#   pg_server.sh pids DIR NODE      prints the PIDs of NODE's server processes
#   pg_server.sh unpair DIR         stops both (letting frozen ones go on first)
#                                   and removes DIR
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
    # Where it really is (a link in PATH may lead to Debian's folder),
    # beside pg_ctl, pg_basebackup and the rest.
    dirname "$(readlink -f "$initdb")"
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

# Makes FOLDER, which must be empty if it is there already.
empty_folder() {
  mkdir -p "$1"
  [[ -z $(ls -A "$1") ]] || { echo "pg_server: $1 is not empty" >&2; return 1; }
}

# NODE with its socket folder NODE/socket, owned by the server's owner and
# closed to others.
node_folder() {
  mkdir -p "$1/socket"
  chmod 700 "$1"
  (( $(id -u) != 0 )) || chown -R "${QX_PG_USER:-nobody}:" "$1"
}

# A new cluster in NODE/data (node_folder); initdb from BIN.
init_node() {
  local node=$1 bin=$2
  node_folder "$node"
  if ! dir=$node as_owner "$bin/initdb" -D "$node/data" -U "$role" --auth=trust --no-sync \
      --encoding=UTF8 --no-locale >"$node/initdb.log" 2>&1; then
    echo "pg_server: initdb failed:" >&2
    tail -n 20 "$node/initdb.log" >&2
    return 1
  fi
}

# Starts the server of NODE (a folder that init_node or make_standby made),
# its log in NODE/server.log; says that WHAT did not start, with the log's
# end, when it does not.
start_node() {
  local node=$1 what=$2
  if ! dir=$node as_owner "$(bindir)/pg_ctl" -D "$node/data" -l "$node/server.log" -w -t 60 start \
      >/dev/null 2>&1; then
    echo "pg_server: $what did not start:" >&2
    tail -n 20 "$node/server.log" >&2
    return 1
  fi
}

# True while the process runs; an ended one that its parent has not yet
# collected (a zombie) counts as gone.
running() {
  local stat
  [[ $1 =~ ^[0-9]+$ ]] && stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [[ ${stat%% *} != Z ]]
}

# Stops the server of NODE, if it runs, and waits until it is gone: through
# pg_ctl, else by its recorded PID. Fails, saying that KEPT is kept, while it
# still runs.
stop_node() {
  local node=$1 kept=$2 bin pid _
  [[ -f $node/data/postmaster.pid ]] || return 0
  pid=$(head -n 1 "$node/data/postmaster.pid")
  bin=$(bindir) || true
  if [[ -z $bin ]] || ! dir=$node as_owner "$bin/pg_ctl" -D "$node/data" -m fast -w -t 60 stop >/dev/null 2>&1; then
    if running "$pid"; then
      kill -QUIT "$pid" 2>/dev/null || true
      for _ in $(seq 50); do running "$pid" || break; sleep 0.1; done
    fi
  fi
  if running "$pid"; then
    echo "pg_server: the server (PID $pid) is still running; $kept kept" >&2
    return 1
  fi
}

start() {
  local bin
  bin=$(bindir) || { echo "pg_server: PostgreSQL is not installed (Debian: postgresql)" >&2; return 1; }
  empty_folder "$dir" || return 1
  init_node "$dir" "$bin" || return 1
  cat >>"$dir/data/postgresql.conf" <<EOF
listen_addresses = ''
port = $port
unix_socket_directories = '$dir/socket'
unix_socket_permissions = 0700
fsync = off
full_page_writes = off
synchronous_commit = off
max_connections = 100
EOF
  start_node "$dir" "the server" || return 1
  local socket=$dir/socket
  printf 'export PGHOST=%q PGPORT=%q PGUSER=%q PGDATABASE=postgres\n' "$socket" "$port" "$role"
  printf 'export QX_TEST_PG=%q\n' "host=$socket port=$port user=$role dbname=postgres"
}

stop() {
  [[ -d $dir ]] || return 0
  local status=0
  stop_node "$dir" "$dir" || return 1
  rm -rf "$dir" || status=$?
  return "$status"
}

halt() {
  as_owner "$(bindir)/pg_ctl" -D "$dir/data" -m fast -w -t 60 stop >/dev/null
}

resume() {
  as_owner "$(bindir)/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 start >/dev/null
}

# Makes the server in DIR as durable as a real one (fsync, synchronous
# commits, full page writes) with room for CONNECTIONS connections (and
# SHARED_BUFFERS, when given), restarts it and says so on standard error.
durable() {
  local connections=$1 buffers=${2:-}
  local sql=(-X -q -At -v ON_ERROR_STOP=1 -h "$dir/socket" -p "$port" -U "$role" -d postgres)
  psql "${sql[@]}" <<SQL
ALTER SYSTEM SET fsync = on;
ALTER SYSTEM SET synchronous_commit = on;
ALTER SYSTEM SET full_page_writes = on;
ALTER SYSTEM SET max_connections = $connections;
SQL
  [[ -z $buffers ]] || psql "${sql[@]}" -c "ALTER SYSTEM SET shared_buffers = '$buffers'"
  halt
  resume
  echo "PostgreSQL $(psql "${sql[@]}" -c 'SHOW server_version'): fsync $(psql "${sql[@]}" -c 'SHOW fsync')," \
    "synchronous_commit $(psql "${sql[@]}" -c 'SHOW synchronous_commit')," \
    "max_connections $(psql "${sql[@]}" -c 'SHOW max_connections')," \
    "shared_buffers $(psql "${sql[@]}" -c 'SHOW shared_buffers')" >&2
}

# --- a primary and its synchronous standby ------------------------------------

# The settings both nodes share: replication over the socket, and a commit
# acknowledged once the standby has it. fsync stays off (the tests' servers
# never sync to disk): a node stopped at once loses nothing the system has,
# and a commit waits for the standby all the same.
pair_settings() {
  cat <<EOF
listen_addresses = ''
port = $port
unix_socket_permissions = 0700
fsync = off
full_page_writes = off
synchronous_commit = on
max_connections = 100
wal_level = replica
max_wal_senders = 4
wal_keep_size = 64MB
EOF
}

node_pid() { head -n 1 "$pair/$1/data/postmaster.pid" 2>/dev/null; }

# The server process of NODE and every process it started.
node_pids() {
  local pid child
  pid=$(node_pid "$1") || return 0
  running "$pid" || return 0
  echo "$pid"
  for child in /proc/[0-9]*; do
    [[ $(awk '/^PPid:/ { print $2 }' "$child/status" 2>/dev/null) == "$pid" ]] && echo "${child#/proc/}"
  done
  return 0
}

node_ctl() {
  local node=$1
  shift
  dir=$pair/$node as_owner "$(bindir)/pg_ctl" -D "$pair/$node/data" "$@"
}

node_sql() {
  psql -X -q -At -h "$pair/$1/socket" -p "$port" -U "$role" -d postgres -c "$2"
}

other() { if [[ $1 == a ]]; then echo b; else echo a; fi; }

# Makes NODE anew as a standby of the other node, which it follows
# synchronously.
make_standby() {
  local node=$1 from
  from=$(other "$node")
  rm -rf "${pair:?}/$node"
  node_folder "$pair/$node"
  if ! dir=$pair/$node as_owner "$(bindir)/pg_basebackup" -D "$pair/$node/data" -R -X stream --checkpoint=fast \
      -h "$pair/$from/socket" -p "$port" -U "$role" >"$pair/$node/basebackup.log" 2>&1; then
    echo "pg_server: pg_basebackup failed:" >&2
    tail -n 20 "$pair/$node/basebackup.log" >&2
    return 1
  fi
  # Later lines win: its own socket, its name for the primary, and once
  # promoted no standby of its own to wait for.
  cat >>"$pair/$node/data/postgresql.auto.conf" <<EOF
unix_socket_directories = '$pair/$node/socket'
primary_conninfo = 'host=$pair/$from/socket port=$port user=$role application_name=$node'
synchronous_standby_names = ''
EOF
  start_node "$pair/$node" "the standby" || return 1
  node_sql "$from" "ALTER SYSTEM SET synchronous_standby_names = '$node'" >/dev/null
  node_sql "$from" "SELECT pg_reload_conf()" >/dev/null
  local _
  for _ in $(seq 300); do
    [[ $(node_sql "$from" "SELECT sync_state FROM pg_stat_replication WHERE application_name = '$node'" \
      2>/dev/null) == sync ]] && return 0
    sleep 0.1
  done
  echo "pg_server: the standby $node did not become synchronous" >&2
  return 1
}

pair_start() {
  local bin
  bin=$(bindir) || { echo "pg_server: PostgreSQL is not installed (Debian: postgresql)" >&2; return 1; }
  empty_folder "$pair" || return 1
  chmod 755 "$pair"
  init_node "$pair/a" "$bin" || return 1
  { pair_settings; echo "unix_socket_directories = '$pair/a/socket'"; } >>"$pair/a/data/postgresql.conf"
  start_node "$pair/a" "the primary" || return 1
  make_standby b || return 1
  printf 'export QX_TEST_PG_PAIR=%q\n' \
    "host=$pair/a/socket,$pair/b/socket port=$port,$port user=$role dbname=postgres target_session_attrs=read-write"
  printf 'export QX_TEST_PG_PAIR_DIR=%q\n' "$pair"
}

pair_primary() {
  local node
  for node in a b; do
    if [[ $(node_sql "$node" "SELECT pg_is_in_recovery()" 2>/dev/null) == f ]]; then
      echo "$node"
      return 0
    fi
  done
  echo "pg_server: no primary is running in $pair" >&2
  return 1
}

pair_crash() { node_ctl "$1" -m immediate -w -t 60 stop >/dev/null; }

pair_promote() {
  node_ctl "$1" -w -t 60 promote >/dev/null
  node_sql "$1" "ALTER SYSTEM SET synchronous_standby_names = ''" >/dev/null
  node_sql "$1" "SELECT pg_reload_conf()" >/dev/null
}

pair_stop() {
  [[ -d $pair ]] || return 0
  local node pid status=0
  for node in a b; do
    # A node the tests froze (SIGSTOP) cannot stop until it goes on.
    for pid in $(node_pids "$node"); do kill -CONT "$pid" 2>/dev/null || true; done
    stop_node "$pair/$node" "$pair" || status=1
  done
  (( status == 0 )) || return "$status"
  rm -rf "$pair"
}

node_arg() {
  [[ $1 == a || $1 == b ]] || { echo "pg_server: no node $1 (a or b)" >&2; exit 2; }
}

case "${1:-}:$#" in
  pair:2) pair=$(realpath -m "$2"); pair_start ;;
  primary:2) pair=$(realpath -m "$2"); pair_primary ;;
  crash:3) pair=$(realpath -m "$2"); node_arg "$3"; pair_crash "$3" ;;
  promote:3) pair=$(realpath -m "$2"); node_arg "$3"; pair_promote "$3" ;;
  rejoin:3) pair=$(realpath -m "$2"); node_arg "$3"; make_standby "$3" ;;
  pids:3) pair=$(realpath -m "$2"); node_arg "$3"; node_pids "$3" ;;
  unpair:2) pair=$(realpath -m "$2"); pair_stop ;;
  bindir:1) bindir ;;
  start:2) dir=$(realpath -m "$2"); start ;;
  stop:2) dir=$(realpath -m "$2"); stop ;;
  halt:2) dir=$(realpath -m "$2"); halt ;;
  resume:2) dir=$(realpath -m "$2"); resume ;;
  durable:3) dir=$(realpath -m "$2"); durable "$3" ;;
  durable:4) dir=$(realpath -m "$2"); durable "$3" "$4" ;;
  *)
    echo "usage: pg_server.sh bindir | start DIR | stop DIR | halt DIR | resume DIR | durable DIR N [BUFFERS]" >&2
    echo "       pg_server.sh pair DIR | primary DIR | crash|promote|rejoin|pids DIR NODE | unpair DIR" >&2
    exit 2
    ;;
esac
