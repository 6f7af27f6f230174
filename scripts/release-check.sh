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
# - a file whose SHA-256 is that of a stand-in made by
#   testing/pki/make-standins.sh (recorded in testing/pki/standins.sha256);
# - vd_tizen_dev_public2.crt unless it is the CA certificate the product
#   relies on: subject CN "VD DEVELOPER Public CA Class", C KR, OU VD, issued
#   by "VD DEVELOPER Public Root Class", an RSA 4096-bit key, CA:TRUE, valid
#   from 2025-06-17 10:20:12 UTC to 2029-06-16 21:00:00 UTC;
# - DorvelSamsung.wgt unless it is a signed widget package: signature1.xml
#   whose SignedInfo declares RSA-SHA512 and Exclusive C14N (what the
#   installer's re-signing assumes) and an author-signature.xml.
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
  local entries signed method c14n
  if ! entries=$(unzip -Z1 "$wgt" 2>/dev/null); then
    fault "$wgt" "not a ZIP archive"
    return
  fi
  grep -qx 'author-signature.xml' <<<"$entries" || fault "$wgt" "no author-signature.xml"
  if ! grep -qx 'signature1.xml' <<<"$entries"; then
    fault "$wgt" "no signature1.xml"
    return
  fi
  # SignedInfo on one line: from its start tag to its end tag.
  signed=$(unzip -p "$wgt" signature1.xml | tr '\r\n' '  ' | sed -n 's|.*\(<SignedInfo>.*</SignedInfo>\).*|\1|p')
  method=$(printf '%s' "$signed" | sed -n 's|.*<SignatureMethod Algorithm="\([^"]*\)".*|\1|p')
  c14n=$(printf '%s' "$signed" | sed -n 's|.*<CanonicalizationMethod Algorithm="\([^"]*\)".*|\1|p')
  [ "$method" = "http://www.w3.org/2001/04/xmldsig-more#rsa-sha512" ] ||
    fault "$wgt" "signature1.xml declares the signature method \"${method:-none}\", not RSA-SHA512"
  [ "$c14n" = "http://www.w3.org/2001/10/xml-exc-c14n#" ] ||
    fault "$wgt" "signature1.xml declares the canonicalization \"${c14n:-none}\", not Exclusive C14N"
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
