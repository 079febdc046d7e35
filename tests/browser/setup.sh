#!/usr/bin/env bash
# Readies the browser tests in FOLDER (in the build tree): copies the
# scripts there and installs playwright-core from the committed lockfile
# with npm ci, once per lockfile. The browser is Debian's chromium, never a
# downloaded one. Exit status 77 (skipped) when node, npm or chromium is
# missing: ./x test installs them.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
folder=${1:?usage: setup.sh FOLDER}
chromium=${CHROMIUM:-/usr/bin/chromium}

for tool in node npm; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "skipped: $tool is not installed (./x test installs it)"
    exit 77
  fi
done
if [ ! -x "$chromium" ]; then
  echo "skipped: $chromium is not installed (./x test installs Debian's chromium)"
  exit 77
fi

mkdir -p "$folder"
cp "$here"/package.json "$here"/package-lock.json "$here"/*.mjs "$folder"/
stamp="$folder/node_modules/.lock-installed"
if [ -f "$stamp" ] && cmp -s "$stamp" "$folder/package-lock.json"; then
  exit 0
fi
# Never fetch a browser of its own.
export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
(cd "$folder" && npm ci --no-audit --no-fund --loglevel=error)
cp "$folder/package-lock.json" "$stamp"
