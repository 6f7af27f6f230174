#!/usr/bin/env bash
# The number of processors this run may use (those of its CPU affinity, so
# `taskset -c 0,1 bash scripts/test.sh` counts two); DORVEL_JOBS overrides.
#   jobs.sh [DIVISOR]   that number divided (rounded up, at least 1)
set -euo pipefail
n=${DORVEL_JOBS:-$(nproc)}
d=${1:-1}
echo $(( (n + d - 1) / d ))
