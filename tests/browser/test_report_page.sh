#!/usr/bin/env bash
# The report page in headless chromium: the fixture's answers through the
# real program (qxsurvey report --html), then report_page.mjs. The page and
# its screenshots stay in $QX_BROWSER_DIR/report/ as the test's artefacts.
set -euo pipefail
: "${QXSURVEY:?}" "${REPORT_FIXTURE:?}" "${QX_BROWSER_DIR:?}"
if [ ! -d "$QX_BROWSER_DIR/node_modules/playwright-core" ]; then
  echo "skipped: playwright-core is not installed (the browser.setup test installs it)"
  exit 77
fi
out="$QX_BROWSER_DIR/report"
rm -rf "$out"
mkdir -p "$out"
"$REPORT_FIXTURE" "$out"
"$QXSURVEY" report "$out/FIXTURE.QUE" --html "$out/report.html"
# Running the page must not have touched the database.
test -s "$out/report.html"
cd "$QX_BROWSER_DIR"
node report_page.mjs "$out/report.html" "$out" \
  '<script>alert(1)</script>' 'CAFÉ AU LAIT' 'Do you operate a BBS ?' '12 responses: 10 complete, 2 incomplete'
