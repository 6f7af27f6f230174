#!/usr/bin/env bash
# A developer's fast loop: builds build/ (Release, warnings as errors) and
# runs the unit and integration suites side by side in a network namespace
# of their own: no package, sanitizers, fuzzing, cross build, browser
# suites, hostile clients or moved clocks (scripts/test.sh runs all of
# those). Extra arguments go to ctest (-R NAME, say).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
BUILD_TYPE=Release bash "$top/scripts/build.sh" "$top/build" -DDORVEL_WERROR=ON
if [ "$(id -u)" = 0 ]; then export DORVEL_REQUIRE_NAMESPACES=1; fi
exec bash "$top/scripts/private-net.sh" ctest --test-dir "$top/build" -j"$(bash "$top/scripts/jobs.sh")" \
  --output-on-failure --timeout 600 -LE '^(browser|hostile|faketime|macos-cross|apple)$' "$@"
