#!/usr/bin/env bash
# Installs, builds and runs the whole test suite: the normal build, the unit
# and integration suites again under AddressSanitizer + UBSan and under
# ThreadSanitizer, and every fuzz target for a bounded time.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/setup-debian.sh
# As root the scan, sweep and lookup tests can make the network namespaces
# they run in; here a test that could not is a failure, not a skip.
if [ "$(id -u)" = 0 ]; then export DORVEL_REQUIRE_NAMESPACES=1; fi
bash scripts/build.sh "$top/build"
ctest --test-dir "$top/build" --output-on-failure --timeout 600
echo "==== AddressSanitizer + UndefinedBehaviorSanitizer"
bash scripts/sanitize.sh address,undefined
echo "==== ThreadSanitizer"
bash scripts/sanitize.sh thread
echo "==== fuzz targets"
bash scripts/fuzz.sh
