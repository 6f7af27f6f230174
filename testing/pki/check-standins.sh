#!/usr/bin/env bash
# Checks the committed stand-in assets against the test PKI: both signatures
# of assets/DorvelSamsung.wgt verify with xmlsec1 (test roots trusted), the
# package has 51 entries, the CA asset is vd-ca.crt, and standins.sha256
# records both.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
wgt="$top/assets/DorvelSamsung.wgt"
cmp "$here/vd-ca.crt" "$top/assets/vd_tizen_dev_public2.crt"
# The release check knows the stand-ins by this record: it must name the
# committed files (among the earlier stand-ins it keeps).
for f in DorvelSamsung.wgt vd_tizen_dev_public2.crt; do
  line=$(cd "$top/assets" && sha256sum "$f")
  grep -qxF "$line" "$here/standins.sha256" ||
    { echo "testing/pki/standins.sha256 does not record assets/$f ($line)" >&2; exit 1; }
done
check=$(mktemp -d)
trap 'rm -rf "$check"' EXIT
cd "$check"
unzip -q "$wgt"
# A fixed moment (UTC) keeps the check independent of the machine's clock:
# every certificate of the package and of the test PKI has fixed dates, valid
# from 2025 to the end of 2099 (make-pki.sh), so this moment stays inside them.
at="2026-01-01 00:00:00"
xmlsec1 --verify --verification-gmt-time "$at" --trusted-pem "$here/author-ca.crt" author-signature.xml
xmlsec1 --verify --verification-gmt-time "$at" --trusted-pem "$here/vd-root.crt" signature1.xml
n=$(unzip -Z1 "$wgt" | wc -l)
[ "$n" -eq 51 ] || { echo "expected 51 entries, found $n" >&2; exit 1; }
echo "stand-in assets verified"
