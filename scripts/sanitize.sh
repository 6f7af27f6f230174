#!/usr/bin/env bash
# Builds the unit and integration suites with sanitizers and runs them:
#   bash scripts/sanitize.sh address,undefined   (build-asan)
#   bash scripts/sanitize.sh thread              (build-tsan)
# Any sanitizer report fails the run, also one from a helper process that a
# test starts (simulated TV, simulated Samsung services, the wizard): every
# report goes to a log file as well, and the logs are checked after ctest.
#
# Left out, by ctest label: "browser" (the page suites in headless
# Chromium: the browser cannot run with our sanitizer runtimes preloaded, and
# the C++ side they exercise is covered here by the unit suites and the
# end-to-end install), "faketime" (a preloaded libfaketime cannot come before
# the sanitizer runtimes; the suites it repeats run here anyway) and "nosan"
# (any suite that cannot run under a sanitizer). The benchmarks are not
# built: timing under a sanitizer means nothing.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:?usage: sanitize.sh address,undefined|thread}
case "$kind" in
  address,undefined) dir=$top/build-asan; skip='^(browser|faketime|nosan)$' ;;
  thread) dir=$top/build-tsan; skip='^(browser|faketime|nosan)$' ;;
  *) echo "unknown sanitizer set: $kind" >&2; exit 2 ;;
esac

# With DORVEL_BUILD_LOCK (a file) the build waits its turn on that lock:
# scripts/test.sh builds one thing at a time with every processor.
locked() { if [ -n "${DORVEL_BUILD_LOCK:-}" ]; then flock "$DORVEL_BUILD_LOCK" "$@"; else "$@"; fi; }
# -O1 keeps the instrumented suites fast enough and the reports precise.
locked bash "$top/scripts/build.sh" "$dir" -DDORVEL_SANITIZE="$kind" -DDORVEL_BUILD_BENCH=OFF -DDORVEL_WERROR=ON \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g"

logs=$dir/sanitizer-logs
rm -rf "$logs"
mkdir -p "$logs"
common="halt_on_error=1:log_exe_name=1"
export ASAN_OPTIONS="$common:detect_leaks=1:detect_stack_use_after_return=1:strict_init_order=1:log_path=$logs/asan"
export UBSAN_OPTIONS="$common:print_stacktrace=1:log_path=$logs/ubsan"
export LSAN_OPTIONS="log_path=$logs/lsan"
export TSAN_OPTIONS="$common:second_deadlock_stack=1:log_path=$logs/tsan"

# Side by side, in a network namespace of its own (the suites bind the
# wizard's fixed ports, as the main suite beside it does); DORVEL_CTEST_JOBS
# tests at a time, else one per processor.
jobs=${DORVEL_CTEST_JOBS:-$(bash "$top/scripts/jobs.sh")}
status=0
bash "$top/scripts/private-net.sh" \
  ctest --test-dir "$dir" -j"$jobs" --output-on-failure --timeout 900 -LE "$skip" || status=$?

if compgen -G "$logs/*" >/dev/null; then
  for f in "$logs"/*; do
    echo "==== sanitizer report: $f"
    cat "$f"
  done
  echo "sanitizer ($kind) reports found" >&2
  status=1
fi
exit "$status"
