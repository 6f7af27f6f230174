#!/usr/bin/env bash
# npm tooling of the browser suite (testing/browser): playwright-core and
# puppeteer-core at the exact versions of its lock file. They drive Debian's
# chromium and firefox-esr (WebDriver BiDi); WebKitGTK is driven over W3C
# WebDriver without npm. No browser is downloaded. Nothing is done when
# node_modules matches the lock file.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
dir=$top/testing/browser
stamp=$dir/node_modules/.dorvel-stamp
want=$(sha256sum "$dir/package-lock.json" | cut -d' ' -f1)
if [ "$(cat "$stamp" 2>/dev/null)" = "$want" ]; then
  echo "browser tooling up to date"
  exit 0
fi
(cd "$dir" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 PUPPETEER_SKIP_DOWNLOAD=1 npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
echo "$want" > "$stamp"
