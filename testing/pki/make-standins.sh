#!/usr/bin/env bash
# Rebuilds the stand-in assets from the test PKI of this folder:
#   assets/vd_tizen_dev_public2.crt  (copy of vd-ca.crt)
#   assets/DorvelSamsung.wgt         (standin_wgt.py, both signatures)
# and checks both signatures with xmlsec1. With --new-pki the test chains are
# made anew first (new keys: every fixture signed by them changes).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
if [ "${1:-}" = "--new-pki" ]; then bash "$here/make-pki.sh"; fi
cp "$here/vd-ca.crt" "$top/assets/vd_tizen_dev_public2.crt"
python3 "$here/standin_wgt.py" "$top/assets/DorvelSamsung.wgt"
bash "$here/check-standins.sh"
