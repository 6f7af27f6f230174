#!/usr/bin/env bash
# Rebuilds the stand-in assets from the test PKI of this folder:
#   assets/vd_tizen_dev_public2.crt  (copy of vd-ca.crt)
#   assets/DorvelSamsung.wgt         (standin_wgt.py, both signatures)
# and checks both signatures with xmlsec1. With --new-pki the test chains are
# made anew first (new keys: every fixture signed by them changes); with
# --new-certs only the certificates are issued anew, on the same keys.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
case "${1:-}" in
  --new-pki) bash "$here/make-pki.sh" ;;
  --new-certs) bash "$here/make-pki.sh" --keep-keys ;;
esac
cp "$here/vd-ca.crt" "$top/assets/vd_tizen_dev_public2.crt"
python3 "$here/standin_wgt.py" "$top/assets/DorvelSamsung.wgt"
bash "$here/check-standins.sh"
# What the release check (scripts/release-check.sh) refuses: every stand-in
# ever made, by SHA-256. Those of this run are added; earlier ones stay, so
# that an old stand-in copied from anywhere is still refused.
(cd "$top/assets" && sha256sum DorvelSamsung.wgt vd_tizen_dev_public2.crt) | while read -r line; do
  grep -qxF "$line" "$here/standins.sha256" 2>/dev/null || printf '%s\n' "$line" >>"$here/standins.sha256"
done
