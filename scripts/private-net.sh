#!/usr/bin/env bash
# Runs a command in a network namespace of its own with only loopback up:
#   private-net.sh COMMAND [ARG...]
# The test stages run side by side (and beside other work on the machine),
# and each stage's suites bind the wizard's fixed ports (47940, 4794) on
# loopback; every stage in a namespace of its own keeps those binds apart.
# The namespace names the tests make with `ip netns` stay unique (they carry
# their process ids). Without root there is no namespace: the command runs
# as it is, and a test that finds its port taken says so.
set -euo pipefail
if [ "$(id -u)" != 0 ]; then exec "$@"; fi
exec unshare --net -- bash -c 'ip link set lo up && exec "$@"' private-net "$@"
