# The manual page of qxsurvey renders without a warning and holds its
# sections and the points a user must find there.

set -u
page="$QX_SOURCE_DIR/docs/qxsurvey.1"
command -v groff >/dev/null || { echo "FAIL: groff is not installed" >&2; exit 1; }

warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
[ -z "$warnings" ] || { echo "FAIL: groff warns: $warnings" >&2; exit 1; }

text=$(groff -man -Tutf8 -P-c "$page" 2>/dev/null | sed 's/.\x08//g')
for section in NAME SYNOPSIS DESCRIPTION COMMANDS DATABASE EXPORT FILES "EXIT STATUS"; do
  printf '%s\n' "$text" | grep -q "^$section\$" || { echo "FAIL: no section $section" >&2; exit 1; }
done
for word in "qxsurvey ask" "qxsurvey export" "qxsurvey report" "qxsurvey serve" "qxsurvey invite" \
    "qxsurvey import" umask "Who can read the answers" set-group-ID "response,started,finished,complete," \
    "formula" '"questionnaire"' "month-day-year, for example 12-31-99"; do
  printf '%s\n' "$text" | grep -qF -- "$word" || { echo "FAIL: the page does not mention $word" >&2; exit 1; }
done
echo "manual page: ok"
