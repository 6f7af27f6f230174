#!/usr/bin/env bash
# npm tooling of the browser suite (testing/browser): playwright-core at the
# exact version of its lock file. It drives Debian's chromium; no browser is
# downloaded. Nothing is done when node_modules matches the lock file.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
dir=$top/testing/browser
stamp=$dir/node_modules/.dorvel-stamp
want=$(sha256sum "$dir/package-lock.json" | cut -d' ' -f1)
if [ "$(cat "$stamp" 2>/dev/null)" = "$want" ]; then
  echo "browser tooling up to date"
  exit 0
fi
(cd "$dir" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
echo "$want" > "$stamp"
