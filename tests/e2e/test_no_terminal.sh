# Without a controlling terminal the program says why on standard error and
# ends with 255, touching nothing else.

source "$(dirname "$0")/lib.sh"
: "${QXGEN:?QXGEN must name the qxgen program}"

scratch=$(mktemp -d)
QX_ALL_DIRS+=("$scratch")
setsid -w "$QXGEN" </dev/null >"$scratch/out" 2>"$scratch/err"
status=$?
[ "$status" = 255 ] || qx_fail "exit status $status without a terminal, wanted 255"
grep -qE '^qxgen: cannot open the terminal \(/dev/tty\): .+$' "$scratch/err" ||
  qx_fail "unexpected message: $(cat "$scratch/err")"
[ "$(wc -l <"$scratch/err")" = 1 ] || qx_fail "more than one line on standard error"
[ ! -s "$scratch/out" ] || qx_fail "something went to standard output"
echo PASS
