# The manual page renders without a warning and holds its sections.

set -u
page="$QX_SOURCE_DIR/docs/qxgen.1"
command -v groff >/dev/null || { echo "FAIL: groff is not installed" >&2; exit 1; }

warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
[ -z "$warnings" ] || { echo "FAIL: groff warns: $warnings" >&2; exit 1; }

text=$(groff -man -Tutf8 -P-c "$page" 2>/dev/null | sed 's/.\x08//g')
for section in NAME SYNOPSIS DESCRIPTION FILES ENVIRONMENT "EXIT STATUS"; do
  printf '%s\n' "$text" | grep -q "^$section\$" || { echo "FAIL: no section $section" >&2; exit 1; }
done
for word in COMSPEC .QE1 .QUE 255 RESCUE.QE1; do
  printf '%s\n' "$text" | grep -qF -- "$word" || { echo "FAIL: the page does not mention $word" >&2; exit 1; }
done
echo "manual page: ok"
