# qxsurvey serve on every address of a machine, as a phone on the same
# network would reach it: in a network namespace of the test's own (a veth
# pair, addresses 10.227.5.2 and 10.227.6.2 inside, nothing else), serve
# --listen 0.0.0.0 prints an Open line for each address and, on a terminal
# (tmux), the first as a QR code that zbarimg reads back as that link; a
# "phone" outside the namespace opens it. On loopback it says how to offer
# it to phones instead. Needs root and iproute2; skipped otherwise.

source "$(dirname "$0")/survey_lib.sh"
[ "$(id -u)" = 0 ] || { echo "skipped: a network namespace needs root"; exit 77; }
command -v ip >/dev/null || { echo "skipped: ip (iproute2) is not installed"; exit 77; }
for tool in zbarimg curl; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed (./x test installs it)"; exit 77; }
done
ns="qxphones$$"
outside="qxph$$a"
inside="qxph$$b"
# The server in the namespace, ended by its PID, before the namespace goes.
drop_namespace() {
  if [ -n "$QX_DIR" ] && [ -s "$QX_DIR/qxgen.pid" ]; then
    kill -KILL "$(qx_pid)" 2>/dev/null
  fi
  qxs_kill_background
  ip netns delete "$ns" 2>/dev/null
  ip link delete "$outside" 2>/dev/null
}
trap drop_namespace EXIT
ip netns add "$ns" || { echo "skipped: cannot make a network namespace here"; exit 77; }
ip link add "$outside" type veth peer name "$inside" || qx_fail "no veth pair"
ip link set "$inside" netns "$ns"
ip addr add 10.227.5.1/24 dev "$outside"
ip link set "$outside" up
ip netns exec "$ns" ip link set lo up
ip netns exec "$ns" ip addr add 10.227.5.2/24 dev "$inside"
ip netns exec "$ns" ip addr add 10.227.6.2/24 dev "$inside"
ip netns exec "$ns" ip link set "$inside" up

cd "$QXS_DIR" || exit 1
printf '? Coming on Friday ?\n\r\n' >FRI.QUE

# On loopback: one line on how to offer it to phones.
qxs_serve FRI.QUE --listen 127.0.0.1:0
grep -q "only this machine can open http://127.0.0.1:$QXS_PORT/; to offer it to phones on your network: --listen 0.0.0.0:$QXS_PORT" serve.log ||
  qx_fail "no word on phones at loopback: $(cat serve.log)"
kill -TERM "$QXS_SERVER"
wait "$QXS_SERVER"

# Every address, on a terminal.
cat >serve-phones.sh <<EOF
cd '$QXS_DIR' && exec ip netns exec '$ns' env LANG=C.UTF-8 '$QXSURVEY' serve FRI.QUE --db PHONES.db --listen 0.0.0.0:8080 2>phones.log
EOF
chmod +x serve-phones.sh
QXGEN="$QXS_DIR/serve-phones.sh" QX_ROWS=60 QX_COLS=100 qx_start
qx_wait_for "Results http://10.227.5.2:8080/r/" || qx_fail "no results link on the terminal"
screen=$(qx_tmux capture-pane -p)
grep -qx 'Open http://10.227.5.2:8080/' <<<"$screen" || qx_fail "no link for the first address"
grep -qx 'Open http://10.227.6.2:8080/' <<<"$screen" || qx_fail "no link for the second address"
grep -q 'Open http://127\.' <<<"$screen" && qx_fail "a loopback link offered to phones"
grep -q "For a phone's camera, http://10.227.5.2:8080/:" <<<"$screen" || qx_fail "no QR code"

# The QR code as the terminal shows it, read by zbarimg.
python3 - "$QXS_DIR/code.pbm" <<<"$screen" 3<&0 <<'PY' || qx_fail "the QR code could not be read off the screen"
import os, sys
# The lines between the caption and the results link: two rows of modules
# a line in half blocks, the blank ones (the quiet zone) blank.
lines = os.fdopen(3).read().split("\n")
start = next(i for i, line in enumerate(lines) if line.startswith("For a phone's camera")) + 1
end = next(i for i, line in enumerate(lines) if line.startswith("Results"))
rows = lines[start:end]
width = max(len(r) for r in rows)
modules = []
for r in rows:
    r = r.ljust(width)
    modules.append([c in "\u2588\u2580" for c in r])
    modules.append([c in "\u2588\u2584" for c in r])
scale, pad = 6, 4
side = width + 2 * pad
out = ["P1", f"{side * scale} {(len(modules) + 2 * pad) * scale}"]
blank = "0 " * (side * scale)
out += [blank] * (pad * scale)
for row in modules:
    line = "0 " * (pad * scale) + "".join(("1 " if m else "0 ") * scale for m in row) + "0 " * (pad * scale)
    out += [line] * scale
out += [blank] * (pad * scale)
open(sys.argv[1], "w").write("\n".join(out) + "\n")
PY
decoded=$(zbarimg --raw -q code.pbm 2>/dev/null)
[ "$decoded" = "http://10.227.5.2:8080/" ] || qx_fail "the QR code reads \"$decoded\""

# A phone outside the namespace opens the link.
[ "$(curl -s --max-time 5 -o /dev/null -w '%{http_code}' http://10.227.5.2:8080/)" = 200 ] ||
  qx_fail "the link does not open from the network"
pid=$(qx_pid)
kill -TERM "$pid"
qx_wait_pid_gone "$pid"
echo "serve on every address, for phones: ok"
