#!/usr/bin/env bash
# Runs one browser test file against the wizard program inside a network
# namespace of its own: loopback only, plus (when a host address is given) a
# veth pair inside the same namespace, one end holding that address and the
# other end holding nothing, so nothing can answer. So the
# program's search can never reach a real network, and its fixed port does
# not clash with anything outside.
#   run.sh <wizard program> <test file> [host address]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exe=$1
file=$2
host=${3:-}

if [ ! -d "$here/node_modules/playwright-core" ]; then
  echo "playwright-core missing: run scripts/setup.d/30-browser-tooling.sh (or scripts/setup-debian.sh)" >&2
  exit 1
fi
if [ ! -x /usr/bin/chromium ]; then
  echo "chromium missing: run scripts/setup-debian.sh" >&2
  exit 1
fi

ns=dorvel-browser-$$
cleanup() {
  for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -9 "$pid" 2>/dev/null || true; done
  ip netns del "$ns" 2>/dev/null || true
}
trap cleanup EXIT
ip netns add "$ns"
ip netns exec "$ns" ip link set lo up
if [ -n "$host" ]; then
  ip netns exec "$ns" ip link add dorvel0 type veth peer name dorvel1
  ip netns exec "$ns" ip addr add "$host/24" dev dorvel0
  ip netns exec "$ns" ip link set dorvel1 up
  ip netns exec "$ns" ip link set dorvel0 up
  # The kernel gives the links their IPv6 link-local addresses a moment
  # later, after duplicate address detection; a browser started before that
  # sees the network change under its first requests (ERR_NETWORK_CHANGED).
  for _ in $(seq 100); do
    [ -z "$(ip -n "$ns" -6 addr show tentative)" ] && [ -n "$(ip -n "$ns" -6 addr show dev dorvel0 scope link)" ] && break
    sleep 0.1
  done
fi

cd "$here"
# The timeout holds for a whole file (tabs.test.js waits out the program's
# three idle minutes, longer on a busy machine), within ctest's 600 s.
ip netns exec "$ns" env DORVEL_WIZARD="$exe" DORVEL_HOST_IP="$host" \
  node --test --test-concurrency=1 --test-timeout=540000 "$here/$file"
