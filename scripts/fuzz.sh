#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ into build-fuzz (clang 16 with
# AddressSanitizer + UBSan) and runs each for a bounded time from its seeds
# (DORVEL_FUZZ_SECONDS, default 50). A crash, leak, timeout or sanitizer
# report fails the run; the input that caused it is kept in
# build-fuzz/fuzz/artifacts/<target>/.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=$top/build-fuzz
# With DORVEL_BUILD_LOCK (a file) the build waits its turn on that lock
# (scripts/test.sh builds one thing at a time with every processor).
locked() { if [ -n "${DORVEL_BUILD_LOCK:-}" ]; then flock "$DORVEL_BUILD_LOCK" "$@"; else "$@"; fi; }
CC=clang-16 CXX=clang++-16 locked bash "$top/scripts/build.sh" "$dir" -DDORVEL_FUZZ=ON \
  -DDORVEL_BUILD_TESTS=OFF -DDORVEL_BUILD_BENCH=OFF -DDORVEL_WERROR=ON \
  -DDORVEL_FUZZ_SECONDS="${DORVEL_FUZZ_SECONDS:-50}"
# llvm-symbolizer of the same LLVM release for readable reports.
export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-16/bin/llvm-symbolizer
# The targets side by side, each on a processor of its own (libFuzzer runs
# one process of one thread), as many at once as there are processors.
targets=$(ctest --test-dir "$dir" -N -L fuzz | grep -c 'Test *#' || true)
jobs=$(bash "$top/scripts/jobs.sh")
[ "$jobs" -le "$targets" ] || jobs=$targets
[ "$jobs" -ge 1 ] || jobs=1
log=$dir/fuzz.log
status=0
ctest --test-dir "$dir" -j"$jobs" --output-on-failure -L fuzz -V >"$log" 2>&1 || status=$?
# Per target: the seeds loaded, the final coverage line and the statistics
# (executions per second among them); the whole log on failure.
grep -E '^[0-9]+: (#[0-9]+[[:space:]]+(INITED|DONE)|stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb|new_units_added))|^ *Start +[0-9]+:|Test +#[0-9]+:|tests passed|tests failed' "$log" || true
if [ "$status" -ne 0 ]; then
  echo "==== fuzz log ($log)"
  grep -vE '^[0-9]+: #[0-9]+[[:space:]]+(NEW|REDUCE|pulse)' "$log" | tail -300
fi
exit "$status"
