#!/usr/bin/env bash
# The product with OpenSSL and libzip linked statically, as a Mac release
# links them: scripts/deps.sh builds the pinned libraries (once per machine,
# cached), build-deps/ is a Release build with -DDORVEL_DEPS_PREFIX of only
# the executable and the tests the check runs, and the ctest label `deps`
# checks it (testing/deps/check.sh), comparing its self-test answers with
# those of the normal build's executable.
#   check-deps.sh [REFERENCE-BUILD]     (default build/)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
ref=${1:-$top/build}
start=$SECONDS
bash "$top/scripts/deps.sh" "$top/build-deps-prefix"
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$top}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
mkdir -p "$top/build-deps"
cmake -S "$top" -B "$top/build-deps" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDORVEL_WERROR=ON \
  -DDORVEL_BUILD_BENCH=OFF "-DDORVEL_DEPS_PREFIX=$top/build-deps-prefix" \
  "-DDORVEL_DEPS_REFERENCE=$ref/main/dorvel-tv-kurulum" >"$top/build-deps/configure.log" 2>&1 ||
  { cat "$top/build-deps/configure.log"; exit 1; }
cmake --build "$top/build-deps" -j "$(nproc)" --target dorvel-tv-kurulum signer_tests
ctest --test-dir "$top/build-deps" -L deps --output-on-failure
echo "static dependencies checked in $((SECONDS - start)) s"
