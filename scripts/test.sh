#!/usr/bin/env bash
# Installs, builds and runs the whole test suite.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/setup-debian.sh
bash scripts/build.sh "$top/build"
ctest --test-dir "$top/build" --output-on-failure --timeout 600
