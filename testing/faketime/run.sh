#!/usr/bin/env bash
# Runs the signer suite and the end-to-end install (its main case) with the
# clock of every process moved to 2035-06-01 (libfaketime), after checking
# that the shell, Python, the wizard and the simulated Samsung services all
# see that clock. The simulated TV checks the distributor certificate against
# its own clock; the certificate service issues it from the moment of the
# request, so the install succeeds only if the TV's clock is the moved one
# too (a TV at the real date would find the certificate "not valid yet").
#   run.sh BUILD-DIR SOURCE-DIR
set -euo pipefail
build=$1
src=$2
lib=$(ls /usr/lib/*/faketime/libfaketime.so.1 2>/dev/null | head -1)
[ -n "$lib" ] || { echo "libfaketime not installed (package faketime)" >&2; exit 1; }

# A relative offset, the same for every process, that keeps the clock
# ticking. The start-at form ("@2035-…") would restart the clock in every
# new process, so a process started later would live in the past of one
# started earlier; a frozen clock would hang every timeout. The monotonic
# clock is moved by the same offset (durations stay right): left alone,
# libfaketime makes Python's time.sleep fail with EINVAL.
offset=$(( $(date -u -d '2035-06-01 12:00:00' +%s) - $(date -u +%s) ))
export LD_PRELOAD=$lib FAKETIME="+$offset"
py=/usr/bin/python3
real() { env -u LD_PRELOAD -u FAKETIME "$@"; }

work=$(mktemp -d)
pid=
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

y=$(date -u +%Y); [ "$y" = 2035 ] || fail "date sees $y"
y=$($py -c 'import time; print(time.gmtime().tm_year)'); [ "$y" = 2035 ] || fail "python3 sees $y"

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
[[ "$line" == 2035/0[56]/* ]] || fail "the wizard logs: $line"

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
[[ "$since" == *2035* ]] || fail "samsungsim's certificate: $since"
echo "clock 2035 seen by date, python3, the wizard ($line) and samsungsim ($since)"

echo "== signer suite"
"$build/signer/signer_tests" --gtest_brief=1
echo "== end-to-end install"
"$py" "$src/testing/e2e/e2e.py" --build-dir "$build" --source-dir "$src" --only scan_and_install
