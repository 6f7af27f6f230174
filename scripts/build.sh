#!/usr/bin/env bash
# Configures and builds into build/ (or the folder given as $1 with the
# CMake options that follow it).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$top/build}
shift || true
cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} "$@"
cmake --build "$dir" -j "$(nproc)"
