#!/usr/bin/env bash
# Refuses release assets that cannot work on a TV. A TV installs the package
# only when the distributor chain ends at Samsung's own VD developer CA, so a
# build meant for other people must carry the real CA certificate and the
# real package, never the repository's stand-ins (a test chain that every TV
# refuses with <-3>, after the user has signed in and waited for the push).
#
#   release-check.sh [ASSET-DIR]      (default: assets/ of this checkout)
#
# Refused, each named with its file:
# - a file whose SHA-256 is that of any stand-in the repository has held
#   (recorded in testing/pki/standins.sha256 by testing/pki/make-standins.sh,
#   which keeps every earlier one);
# - vd_tizen_dev_public2.crt unless it is the CA certificate the product
#   relies on: subject CN "VD DEVELOPER Public CA Class", C KR, OU VD, issued
#   by "VD DEVELOPER Public Root Class", an RSA 4096-bit key, CA:TRUE, valid
#   from 2025-06-17 10:20:12 UTC to 2029-06-16 21:00:00 UTC;
# - DorvelSamsung.wgt unless it is a ZIP archive with an
#   author-signature.xml and a signature1.xml that the product's own
#   re-signer takes: with DORVEL_RESIGN_TOOL set (the build's
#   dorvel-resign-check), a trial re-sign of the package as every install
#   makes it, with a throwaway key and a distributor certificate from the
#   test CA of testing/pki, the output discarded; its refusal is the
#   re-signer's own message. Without the tool (a configure, before anything
#   is built) the trial is left to the build, which runs it before the
#   executable is linked.
# A release also names Dorvel's support contact on the page, where users
# are asked to send a failure's details: DORVEL_SUPPORT_WEB (https://…)
# and/or DORVEL_SUPPORT_EMAIL, as the build takes them; without either it
# is refused.
# Exit status 0 with one line when the assets may be shipped, 1 with the
# reasons on standard error otherwise. Needs openssl (OpenSSL or LibreSSL)
# and unzip.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$top/assets}
dir=${dir%/}
ca=$dir/vd_tizen_dev_public2.crt
wgt=$dir/DorvelSamsung.wgt
record=$top/testing/pki/standins.sha256

faults=()
fault() { faults+=("$1: $2"); }

sha256() {
  if command -v sha256sum >/dev/null 2>&1; then sha256sum "$1"; else shasum -a 256 "$1"; fi | cut -d' ' -f1
}

# The stand-in this file is, if any (its name in the record).
standin_of() {
  local sum
  sum=$(sha256 "$1")
  [ -f "$record" ] || return 0
  awk -v s="$sum" '$1 == s { print $2; exit }' "$record"
}

# Every reader in a pipe here reads to its end: one that stops early (grep
# -q, head) can leave its writer with a broken pipe, a failure under
# pipefail. Small texts go to grep -q as here-strings instead.

# One field (countryName, commonName, …) of the certificate's subject or
# issuer, as OpenSSL's multi-line form prints it.
name_field() { # subject|issuer field
  local v
  v=$(openssl x509 -in "$ca" -noout "-$1" -nameopt multiline 2>/dev/null | sed -n "s/^ *$2 *= //p")
  printf '%s' "${v%%$'\n'*}"
}

check_ca() {
  if ! openssl x509 -in "$ca" -noout 2>/dev/null; then
    fault "$ca" "not a PEM certificate"
    return
  fi
  local cn c ou issuer text bits algorithm start end
  cn=$(name_field subject commonName)
  c=$(name_field subject countryName)
  ou=$(name_field subject organizationalUnitName)
  issuer=$(name_field issuer commonName)
  [ "$cn" = "VD DEVELOPER Public CA Class" ] && [ "$c" = KR ] && [ "$ou" = VD ] ||
    fault "$ca" "subject is CN=$cn, C=$c, OU=$ou, not CN=VD DEVELOPER Public CA Class, C=KR, OU=VD"
  [ "$issuer" = "VD DEVELOPER Public Root Class" ] ||
    fault "$ca" "issued by \"$issuer\", not by \"VD DEVELOPER Public Root Class\""
  text=$(openssl x509 -in "$ca" -noout -text 2>/dev/null)
  bits=$(sed -n 's/.*Public-Key: (\([0-9]*\) bit).*/\1/p' <<<"$text")
  bits=${bits%%$'\n'*}
  algorithm=$(sed -n 's/^ *Public Key Algorithm: //p' <<<"$text")
  algorithm=${algorithm%%$'\n'*}
  [ "$algorithm" = rsaEncryption ] && [ "$bits" = 4096 ] ||
    fault "$ca" "key is not RSA 4096-bit (${algorithm:-?}, ${bits:-?} bit)"
  grep -q 'CA:TRUE' <<<"$text" || fault "$ca" "not a CA certificate (no CA:TRUE)"
  start=$(openssl x509 -in "$ca" -noout -startdate | cut -d= -f2)
  end=$(openssl x509 -in "$ca" -noout -enddate | cut -d= -f2)
  [ "$start" = "Jun 17 10:20:12 2025 GMT" ] && [ "$end" = "Jun 16 21:00:00 2029 GMT" ] ||
    fault "$ca" "valid from $start to $end, not from Jun 17 10:20:12 2025 GMT to Jun 16 21:00:00 2029 GMT"
}

check_wgt() {
  local entries
  if ! entries=$(unzip -Z1 "$wgt" 2>/dev/null); then
    fault "$wgt" "not a ZIP archive"
    return
  fi
  grep -qx 'author-signature.xml' <<<"$entries" || fault "$wgt" "no author-signature.xml"
  if ! grep -qx 'signature1.xml' <<<"$entries"; then
    fault "$wgt" "no signature1.xml"
    return
  fi
  [ -n "${DORVEL_RESIGN_TOOL:-}" ] || return 0
  # The trial re-sign, as an install makes it for one TV.
  local t out
  t=$(mktemp -d)
  # "#" begins a comment in OpenSSL's configuration files.
  printf '[ dist ]\nsubjectAltName = URI:URN:tizen:deviceid=1.0\\#RELEASECHECK\n' >"$t/dist.ext"
  openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$t/key.pem" 2>/dev/null &&
    openssl req -new -key "$t/key.pem" -sha512 -subj "/CN=TizenSDK/emailAddress=release-check@dorvel.example" \
      -out "$t/req.csr" 2>/dev/null &&
    openssl x509 -req -in "$t/req.csr" -CA "$top/testing/pki/vd-ca.crt" -CAkey "$top/testing/pki/vd-ca.key" \
      -set_serial 0x41 -days 1 -sha512 -extfile "$t/dist.ext" -extensions dist -out "$t/dist.crt" 2>/dev/null ||
    { rm -rf "$t"; fault "$wgt" "the trial re-sign could not be prepared (openssl)"; return; }
  if ! out=$("$DORVEL_RESIGN_TOOL" "$wgt" "$ca" "$t/key.pem" "$t/dist.crt" 2>&1); then
    fault "$wgt" "the product's re-signer refuses it, as it would on every install: ${out//$'\n'/ }"
  fi
  rm -rf "$t"
}

for f in "$ca" "$wgt"; do
  if [ ! -f "$f" ]; then
    fault "$f" "missing"
  elif [ -n "$(standin_of "$f")" ]; then
    fault "$f" "the repository's stand-in (made by testing/pki/make-standins.sh from a test chain): no TV installs it"
  elif [ "$f" = "$ca" ]; then
    check_ca
  else
    check_wgt
  fi
done

no_support=
[ -n "${DORVEL_SUPPORT_WEB:-}" ] || [ -n "${DORVEL_SUPPORT_EMAIL:-}" ] || no_support=1

if [ ${#faults[@]} -gt 0 ]; then
  {
    echo "release check: these assets cannot make a release that installs on a TV:"
    printf '  %s\n' "${faults[@]}"
    echo "Point DORVEL_ASSET_DIR at the folder with the real release files" \
      "(Samsung's VD developer CA certificate vd_tizen_dev_public2.crt and the signed DorvelSamsung.wgt)."
  } >&2
fi
if [ -n "$no_support" ]; then
  echo "release check: no support contact: set DORVEL_SUPPORT_WEB (https://…) or DORVEL_SUPPORT_EMAIL," \
    "or both; the page asks users to send a failure's details there." >&2
fi
[ ${#faults[@]} -eq 0 ] && [ -z "$no_support" ] || exit 1
echo "release check: $dir holds release assets"
