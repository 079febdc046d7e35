# qxgen's command line: --help and --version answer on standard output with
# 0, anything else is one line on standard error with 2. None of them needs
# or touches a terminal (the runs here have none, and TERM=dumb), and none
# writes a file.

source "$(dirname "$0")/lib.sh"
: "${QXGEN:?QXGEN must name the qxgen program}"
: "${QX_SOURCE_DIR:?QX_SOURCE_DIR must name the source tree}"

scratch=$(mktemp -d)
QX_ALL_DIRS+=("$scratch")
version=$(sed -n 's/^project(qxgen VERSION \([0-9.]*\).*/\1/p' "$QX_SOURCE_DIR/CMakeLists.txt")
[ -n "$version" ] || qx_fail "no version in CMakeLists.txt"

# Runs qxgen with the arguments given, without a controlling terminal, in the
# scratch folder; sets status, out and err.
run() {
  (cd "$scratch" && TERM=dumb setsid -w "$QXGEN" "$@" </dev/null >out 2>err)
  status=$?
  out=$(cat "$scratch/out")
  err=$(cat "$scratch/err")
  rm -f "$scratch/out" "$scratch/err"
}

run --help
[ "$status" = 0 ] || qx_fail "--help ended with $status: $err"
[ -z "$err" ] || qx_fail "--help wrote on standard error: $err"
for text in "Usage: qxgen" "questionnaire generator" "no other arguments" "man qxgen"; do
  [[ $out == *"$text"* ]] || qx_fail "--help does not say '$text': $out"
done

run --version
[ "$status" = 0 ] && [ "$out" = "qxgen $version" ] && [ -z "$err" ] ||
  qx_fail "--version: status $status, '$out', '$err'"

# Each wrong command line: the argument the message names.
while read -r named args; do
  # shellcheck disable=SC2086
  run $args
  [ "$status" = 2 ] || qx_fail "'$args' ended with $status"
  [ -z "$out" ] || qx_fail "'$args' wrote on standard output: $out"
  [ "$err" = "qxgen: unexpected argument \"$named\" (see qxgen --help)" ] ||
    qx_fail "'$args' said: $err"
done <<'EOF'
-h -h
survey.qe1 survey.qe1
extra --help extra
--help --version --help
-V -V
EOF

[ -z "$(ls -A "$scratch")" ] || qx_fail "files were written: $(ls -A "$scratch")"

# A full standard output is a failure, said on standard error.
(TERM=dumb setsid -w "$QXGEN" --version </dev/null >/dev/full 2>"$scratch/err")
status=$?
[ "$status" != 0 ] || qx_fail "--version into a full device ended with 0"
grep -q '^qxgen: cannot write to standard output' "$scratch/err" || qx_fail "it said: $(cat "$scratch/err")"
echo "arguments: ok"
