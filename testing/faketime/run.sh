#!/usr/bin/env bash
# Runs every suite that signs, issues, verifies or logs a date with the
# clock of every process moved to MOMENT (libfaketime), after checking that
# the shell, Python, the wizard and the simulated Samsung services all see
# that clock: the signer and self-test suites, the simulated TV's
# verification suite, the simulated Samsung services, the stand-in assets
# and their release check, the log's date lines and the end-to-end install
# (its main case). The simulated TV checks the distributor certificate
# against its own clock; the certificate service issues it from the moment
# of the request, so the install succeeds only if the TV's clock is the
# moved one too (a TV at the real date would find the certificate "not
# valid yet").
#   run.sh BUILD-DIR SOURCE-DIR MOMENT
# MOMENT is "YYYY-MM-DD HH:MM:SS" (UTC) or "after-next-year": 00:00 UTC on
# 2 January of the year after next, reckoned when the check runs, the first
# day past anything valid "until the end of next year" or "for a year from
# now". The 2nd, not the 1st: the Samsung stand-in's certificate starts a day
# before its clock, and the wizard's log line is local time; both still show
# the moment's year.
set -euo pipefail
build=$1
src=$2
moment=$3
if [ -z "${DORVEL_FAKETIME_YEAR:-}" ]; then
  command -v faketime >/dev/null || { echo "faketime not installed (package faketime)" >&2; exit 1; }
  if [ "$moment" = after-next-year ]; then moment="$(( $(date -u +%Y) + 2 ))-01-02 00:00:00"; fi
  at=$(date -u -d "$moment UTC" +%s) || { echo "not a moment: $moment" >&2; exit 1; }
  echo "clock moved to $moment UTC"
  # A relative offset, the same for every process, that keeps the clock
  # ticking. The start-at form ("@2035-…") would restart the clock in every
  # new process, so a process started later would live in the past of one
  # started earlier; a frozen clock would hang every timeout.
  offset=$(( at - $(date -u +%s) ))
  # Run again under the faketime wrapper: it owns the clock's shared state
  # for the whole run. With the library preloaded alone, the first process
  # to load it owns that state and any forked shell of it (a subshell, a
  # pipeline) deletes it on exit, so every later process fails to start
  # ("sem_open failed") at random points of a suite.
  DORVEL_FAKETIME_YEAR=$(date -u -d "@$at" +%Y) exec faketime -f "+$offset" bash "$0" "$@"
fi
year=$DORVEL_FAKETIME_YEAR
export DORVEL_SOURCE_DIR=$src
py=/usr/bin/python3
real() { env -u LD_PRELOAD -u FAKETIME "$@"; }
# The monotonic clock: libfaketime moves it by the same offset unless told
# not to, and each way breaks something. Moved, a C++ timed wait on the
# steady clock never runs out (pthread_cond_clockwait is not intercepted, so
# the kernel waits for a deadline years ahead); left alone, Python's
# time.sleep fails with EINVAL (clock_nanosleep is intercepted as if it were
# moved). So the C++ suites run with it left alone and no test of theirs
# needs leaving out; the end-to-end install (Python) runs with it moved.
cxx() { FAKETIME_DONT_FAKE_MONOTONIC=1 "$@"; }

work=$(mktemp -d)
pid=
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

y=$(date -u +%Y); [ "$y" = "$year" ] || fail "date sees $y"
y=$($py -c 'import time; print(time.gmtime().tm_year)'); [ "$y" = "$year" ] || fail "python3 sees $y"

# The wizard: the date of its log lines. It runs in a network namespace of
# its own (only loopback, its port free) with a stand-in browser opener.
mkdir -p "$work/bin" "$work/tmp"
printf '#!/bin/sh\nexit 0\n' >"$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"
unshare --net bash -c '
  ip link set lo up
  PATH="$1/bin:$PATH" TMPDIR="$1/tmp" "$2" >/dev/null 2>&1 &
  for _ in $(seq 50); do [ -s "$1/tmp/dorvel-tv-kurulum.log" ] && break; sleep 0.1; done
  kill $! 2>/dev/null || true' _ "$work" "$build/main/dorvel-tv-kurulum"
line=$(head -1 "$work/tmp/dorvel-tv-kurulum.log" 2>/dev/null || true)
[[ "$line" == "$year"/* ]] || fail "the wizard logs: $line"

# The simulated Samsung services: their TLS certificate is minted at start,
# valid from a day before their clock.
pki=$src/testing/pki
"$build/testing/samsungsim/samsungsim" --listen 127.0.0.1:0 \
  --ca-cert "$pki/vd-ca.crt" --ca-key "$pki/vd-ca.key" \
  --tls-ca-cert "$pki/https-ca.crt" --tls-ca-key "$pki/https-ca.key" \
  --token T --user-id U --email e@example.com >"$work/sim.out" 2>&1 &
pid=$!
for _ in $(seq 100); do grep -q '^listening on' "$work/sim.out" && break; sleep 0.1; done
port=$(sed -n 's/^listening on 127.0.0.1:\([0-9]*\)$/\1/p' "$work/sim.out")
[ -n "$port" ] || fail "samsungsim did not start: $(cat "$work/sim.out")"
since=$(real openssl s_client -connect "127.0.0.1:$port" </dev/null 2>/dev/null |
  real openssl x509 -noout -startdate)
kill "$pid"; wait "$pid" 2>/dev/null || true; pid=
[[ "$since" == *" $year "* ]] || fail "samsungsim's certificate: $since"
echo "clock $year seen by date, python3, the wizard ($line) and samsungsim ($since)"

echo "== signer suite"
cxx "$build/signer/signer_tests" --gtest_brief=1
echo "== self-test suite"
cxx "$build/selftest/selftest_tests" --gtest_brief=1
echo "== the simulated TV's verification suite"
cxx "$build/testing/tvsim/tvsim_tests" --gtest_brief=1
echo "== the log's date lines"
cxx "$build/main/main_tests" --gtest_brief=1 --gtest_filter='Log.*:Wizard.IdleWatcherEndsTheProcessWithStatusZero'
echo "== simulated Samsung services"
cxx bash "$src/testing/samsungsim/samsungsim_test.sh" "$build/testing/samsungsim/samsungsim" "$src"
echo "== stand-in assets"
cxx bash "$pki/check-standins.sh"
echo "== release check of the assets"
cxx bash "$src/packaging/release_check_test.sh" "" "$build/packaging/dorvel-resign-check"
echo "== end-to-end install"
"$py" "$src/testing/e2e/e2e.py" --build-dir "$build" --source-dir "$src" --only scan_and_install
