#!/usr/bin/env bash
# Installs, builds and runs the whole test suite: the normal build (Release,
# as packagers build, with warnings as errors) and its suites, the Linux
# package installed into a minimal Debian 12, the product with OpenSSL and
# libzip built from pinned sources and linked statically (scripts/deps.sh,
# as the Mac release links them), the stand-ins for Apple's
# toolchain (clang + libc++, Mach-O assets, Info.plist), the Mac executable
# cross-built for arm64 and x86_64 macOS and joined into the universal app
# (scripts/check-mac-cross.sh), the unit and
# integration suites again under AddressSanitizer + UBSan and under
# ThreadSanitizer, and every fuzz target for a bounded time.
#
# The stages share the machine: ctest runs its tests side by side (as many
# as there are processors, scripts/jobs.sh), the sanitizer suites and the
# fuzz targets run beside the main suite and beside each other, the Mac
# cross build and the Debian root in the background. Every stage runs to
# its end, its output in build-logs/<stage>.log (printed when it fails),
# and the run ends with each stage's time and verdict.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
begin=$SECONDS
bash scripts/setup-debian.sh
# As root the scan, sweep and lookup tests can make the network namespaces
# they run in; here a test that could not is a failure, not a skip.
if [ "$(id -u)" = 0 ]; then export DORVEL_REQUIRE_NAMESPACES=1; fi
jobs=$(bash scripts/jobs.sh)
half=$(bash scripts/jobs.sh 2)
logs=$top/build-logs
rm -rf "$logs"
mkdir -p "$logs"
echo "==== $jobs processors; stage logs in $logs"

# A stage: its command's output into its own log, its time and status into
# <stage>.status. `stage NAME COMMAND...` runs it here, `stage NAME ... &`
# in the background.
stage() {
  local name=$1 t=$SECONDS rc=0
  shift
  "$@" >"$logs/$name.log" 2>&1 || rc=$?
  echo "$rc $((SECONDS - t)) $((t - begin))" >"$logs/$name.status"
  return "$rc"
}
# The compiling stages take turns (one build at a time, each with every
# processor): side by side they would only share the processors and hold
# several times the memory.
build_lock=$logs/.build.lock
export DORVEL_BUILD_LOCK=$build_lock

# The minimal Debian root of the package check comes over the network: it
# is made while the build and the suites use the processors.
stage debian-root bash scripts/check-package.sh --root-only &
root_job=$!
# So is the Mac app, cross-built (its libraries and Zig's libc++ only once
# per machine, cached outside the clone), at a lower priority than the
# build and the suites; the audit comes after the Apple stand-ins.
stage mac-cross-build nice bash scripts/check-mac-cross.sh &
mac_job=$!

echo "==== build (Release, warnings as errors)"
if ! stage build flock "$build_lock" env BUILD_TYPE=Release bash scripts/build.sh "$top/build" -DDORVEL_WERROR=ON; then
  cat "$logs/build.log"
  exit 1
fi

# The sanitizer suites and the fuzz targets beside the main suite, at a
# lower priority: each builds in its turn, then runs its tests. Each
# sanitizer stage gets half the processors, each fuzz target one.
DORVEL_CTEST_JOBS=$half stage asan nice bash scripts/sanitize.sh address,undefined &
asan_job=$!
DORVEL_CTEST_JOBS=$half stage tsan nice bash scripts/sanitize.sh thread &
tsan_job=$!
stage fuzz nice bash scripts/fuzz.sh &
fuzz_job=$!

# Every suite run in a network namespace of its own (scripts/private-net.sh):
# the fixed ports its tests bind never meet those of the stages beside it.
echo "==== main suite (ctest -j$jobs)"
stage main-suite bash scripts/private-net.sh \
  ctest --test-dir "$top/build" -j"$jobs" --output-on-failure --timeout 600 -LE macos-cross || true
echo "==== Linux package in a minimal Debian 12"
if wait "$root_job"; then
  stage package bash scripts/check-package.sh "$top/build" || true
else
  echo "1 0 0" >"$logs/package.status"
  echo "the Debian root was not made (debian-root.log)" >"$logs/package.log"
fi
echo "==== OpenSSL and libzip static from pinned sources (scripts/deps.sh)"
stage deps flock "$build_lock" bash scripts/check-deps.sh "$top/build" || true
echo "==== Apple toolchain stand-ins: clang 16 + libc++, Mach-O assets, Info.plist"
stage apple flock "$build_lock" bash scripts/check-apple.sh || true
echo "==== macOS cross build: the universal executable and app, audited"
if wait "$mac_job"; then
  tail -n 1 "$logs/mac-cross-build.log"
  DORVEL_REQUIRE_MAC_CROSS=1 stage mac-cross \
    ctest --test-dir "$top/build" -L macos-cross --output-on-failure || true
else
  echo "1 0 0" >"$logs/mac-cross.status"
  echo "the Mac app was not built (mac-cross-build.log)" >"$logs/mac-cross.log"
fi
echo "==== AddressSanitizer + UBSan, ThreadSanitizer, fuzz targets"
wait "$asan_job" "$tsan_job" "$fuzz_job" || true

# Verdicts: the log of every stage that failed, then one line per stage.
order="build main-suite debian-root package deps apple mac-cross-build mac-cross asan tsan fuzz"
failed=""
for s in $order; do
  read -r rc _ _ <"$logs/$s.status" 2>/dev/null || rc=1
  if [ "$rc" != 0 ]; then
    failed="$failed $s"
    echo "==== $s failed: $logs/$s.log"
    cat "$logs/$s.log" 2>/dev/null || true
  fi
done
echo "==== stages (seconds from the start of the run, seconds taken)"
for s in $order; do
  if read -r rc took at <"$logs/$s.status" 2>/dev/null; then
    printf '%-16s %s  at %5d s  took %5d s\n' "$s" "$([ "$rc" = 0 ] && echo ok || echo FAILED)" "$at" "$took"
  else
    printf '%-16s FAILED (no status)\n' "$s"
  fi
done
grep -E '^[0-9]+% tests passed' "$logs/main-suite.log" | tail -n 1 || true
echo "whole run: $((SECONDS - begin)) s"
[ -z "$failed" ] || { echo "failed stages:$failed" >&2; exit 1; }
