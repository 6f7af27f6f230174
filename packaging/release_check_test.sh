#!/usr/bin/env bash
# The release check (scripts/release-check.sh) as the Mac release script
# (dorvel_release_assets of macos/release-lib.sh) and a Linux release build
# (-DDORVEL_RELEASE=ON, DORVEL_RELEASE=1) use it. The CA certificates and
# packages are made here with openssl from fixed dates, so nothing depends
# on today's date: one that is exactly what the product relies on (on the
# test PKI's 4096-bit CA key, issued by its root) with a package signed by
# it, and one changed thing at a time; the stand-ins of this checkout and
# of earlier commits; the package checked by a trial re-sign with the
# product's own re-signer.
#   release_check_test.sh [BUILD-DIR [RESIGN-TOOL]]
# With BUILD-DIR the CMake rows configure there; RESIGN-TOOL is the build's
# dorvel-resign-check (default: BUILD-DIR/../dorvel-resign-check).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)
pki=$top/testing/pki
cmake_dir=${1:-}
tool=${2:-${cmake_dir:+$(dirname "$cmake_dir")/dorvel-resign-check}}
[ -n "$tool" ] && [ -x "$tool" ] || { echo "no dorvel-resign-check (give it as the second argument)" >&2; exit 1; }
export DORVEL_RESIGN_TOOL=$tool
w=$(mktemp -d)
trap 'rm -rf "$w"' EXIT
. "$here/macos/release-lib.sh"
failed=0
ran=0
fail() {
  printf 'FAIL %s\n' "$*" >&2
  failed=$((failed + 1))
}

# `openssl ca` is the one OpenSSL 3.0 command that takes exact dates.
sign() { # issuer-crt issuer-key csr out extensions start end [selfsign]
  local db=$w/db
  rm -rf "$db" && mkdir -p "$db/new" && : >"$db/index.txt"
  openssl rand -hex 16 | sed 's/^./4/' >"$db/serial"
  cat >"$w/ca.cnf" <<CNF
[ ca ]
default_ca = test_ca
[ test_ca ]
dir = $db
database = \$dir/index.txt
new_certs_dir = \$dir/new
serial = \$dir/serial
certificate = $1
private_key = $2
default_md = sha512
policy = any
unique_subject = no
preserve = yes
[ any ]
countryName = optional
organizationName = optional
organizationalUnitName = optional
commonName = optional
emailAddress = optional
[ not_ca ]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
CNF
  cat "$pki/extensions.cnf" >>"$w/ca.cnf"
  local args=(-batch -config "$w/ca.cnf" -in "$3" -out "$4.tmp" -notext -extensions "$5"
              -startdate "$6" -enddate "$7" -md sha512)
  [ -z "${8:-}" ] || args+=(-selfsign -keyfile "$2")
  openssl ca "${args[@]}" 2>"$w/ca.log" || { cat "$w/ca.log" >&2; exit 1; }
  openssl x509 -in "$4.tmp" -out "$4"
}
req() { openssl req -new -key "$1" -subj "$2" -out "$3" -sha512; }

SUBJECT="/C=KR/O=Samsung Electronics/OU=VD/CN=VD DEVELOPER Public CA Class"
FROM=20250617102012Z
UNTIL=20290616210000Z
c=$w/certs
mkdir -p "$c"
req "$pki/vd-ca.key" "$SUBJECT" "$c/ca.csr"
sign "$pki/vd-root.crt" "$pki/vd-root.key" "$c/ca.csr" "$c/good.crt" v3_ca $FROM $UNTIL
req "$pki/vd-ca.key" "/C=KR/O=Samsung Electronics/OU=VD/CN=VD DEVELOPER Public CA" "$c/other.csr"
sign "$pki/vd-root.crt" "$pki/vd-root.key" "$c/other.csr" "$c/other-subject.crt" v3_ca $FROM $UNTIL
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$c/small.key" 2>/dev/null
req "$c/small.key" "$SUBJECT" "$c/small.csr"
sign "$pki/vd-root.crt" "$pki/vd-root.key" "$c/small.csr" "$c/rsa-2048.crt" v3_ca $FROM $UNTIL
sign "$pki/vd-root.crt" "$pki/vd-root.key" "$c/ca.csr" "$c/other-end.crt" v3_ca $FROM 20991231235959Z
sign "$pki/vd-root.crt" "$pki/vd-root.key" "$c/ca.csr" "$c/other-start.crt" v3_ca 20250617102013Z $UNTIL
sign "$pki/vd-root.crt" "$pki/vd-root.key" "$c/ca.csr" "$c/not-ca.crt" not_ca $FROM $UNTIL
sign /dev/null "$pki/vd-ca.key" "$c/ca.csr" "$c/self-signed.crt" v3_ca $FROM $UNTIL self

# The package, its distributor signature by a certificate of the good CA.
openssl req -new -key "$pki/distributor.key" -sha512 -out "$c/dist.csr" \
  -subj "/CN=TizenSDK/emailAddress=builder@dorvel.example" \
  -addext "subjectAltName=URI:URN:tizen:packageid=,URI:URN:tizen:deviceid=1.0\#DORVELRELEASE" 2>/dev/null
sign "$c/good.crt" "$pki/vd-ca.key" "$c/dist.csr" "$c/dist.crt" distributor 20250701000000Z 20260701000000Z
python3 "$pki/standin_wgt.py" "$c/good.wgt" "$pki/distributor.key" "$c/dist.crt" "$c/good.crt" >/dev/null
# The same package changed in one place.
python3 - "$c" <<'PY'
import sys, zipfile
d = sys.argv[1]
with zipfile.ZipFile(d + "/good.wgt") as src:
    entries = [(info.filename, info.date_time, src.read(info)) for info in src.infolist()]

def write(name, change=lambda n, b: b, drop=()):
    with zipfile.ZipFile(d + "/" + name, "w", zipfile.ZIP_DEFLATED) as out:
        for filename, date_time, data in entries:
            if filename not in drop:
                info = zipfile.ZipInfo(filename, date_time)
                info.compress_type = zipfile.ZIP_DEFLATED
                out.writestr(info, change(filename, data))

def in_signature1(old, new):
    return lambda n, b: b.replace(old, new, 1) if n == "signature1.xml" else b

write("rsa-sha256.wgt", in_signature1(b"xmldsig-more#rsa-sha512", b"xmldsig-more#rsa-sha256"))
write("inclusive-c14n.wgt", in_signature1(b"http://www.w3.org/2001/10/xml-exc-c14n#",
                                          b"http://www.w3.org/TR/2001/REC-xml-c14n-20010315"))
# One empty-element tag in SignedInfo: valid XML that the re-signer (and a
# TV's signature checker) refuses, as it is not in canonical form.
write("empty-element.wgt", in_signature1(b'xml-exc-c14n#"></CanonicalizationMethod>', b'xml-exc-c14n#"/>'))
write("no-author.wgt", drop=("author-signature.xml",))
write("no-signature1.wgt", drop=("signature1.xml",))
PY
printf 'not a zip archive\n' >"$c/not-zip.wgt"
cp "$top/assets/vd_tizen_dev_public2.crt" "$c/standin.crt"
cp "$top/assets/DorvelSamsung.wgt" "$c/standin.wgt"
# The stand-ins of an earlier commit: the first test PKI's, whose CA copies
# the real one's name, key size and dates (so only its record refuses it).
git -C "$top" show 991b064:assets/vd_tizen_dev_public2.crt >"$c/old-standin.crt"
git -C "$top" show 991b064:assets/DorvelSamsung.wgt >"$c/old-standin.wgt"

# A release names its support contact; one row below goes without it.
export DORVEL_SUPPORT_WEB=https://destek.example/tv
unset DORVEL_SUPPORT_EMAIL
ID="Developer ID Application: Dorvel (A1B2C3D4E5)"
STANDIN="the repository's stand-in (made by testing/pki/make-standins.sh from a test chain): no TV installs it"
POINT="Point DORVEL_ASSET_DIR at the folder with the real release files"
REFUSES="the product's re-signer refuses it, as it would on every install: "
# identity | CA | package | status | refused lines | words that must be on standard error (";" between)
while IFS='|' read -r identity ca wgt want lines words; do
  [ -n "$ca" ] || continue
  ran=$((ran + 1))
  d=$w/row$ran
  mkdir -p "$d"
  cp "$c/$ca.crt" "$d/vd_tizen_dev_public2.crt"
  cp "$c/$wgt.wgt" "$d/DorvelSamsung.wgt"
  status=0
  dorvel_release_assets "$identity" "$d" >"$w/out" 2>"$w/err" || status=$?
  name="${identity:+identity, }$ca + $wgt"
  [ "$status" = "$want" ] || fail "$name: status $status, want $want: $(cat "$w/err")"
  have=$(grep -c "^  $d/" "$w/err" || true)
  [ "$have" = "$lines" ] || fail "$name: $have refused files, want $lines: $(cat "$w/err")"
  IFS=';' read -r -a list <<<"$words"
  for word in "${list[@]}"; do
    [ -z "$word" ] || grep -qF -- "$word" "$w/err" || fail "$name: no \"$word\" in: $(cat "$w/err")"
  done
  if [ "$want" = 1 ]; then
    grep -qF "$POINT" "$w/err" || fail "$name: the message does not say where the real files go"
  elif [ -n "$identity" ]; then
    grep -qF "release check: $d holds release assets" "$w/out" || fail "$name: no word of the check: $(cat "$w/out")"
  else
    [ ! -s "$w/out" ] && [ ! -s "$w/err" ] || fail "$name: a developer image checks nothing"
  fi
done <<TABLE
$ID|standin|standin|1|2|vd_tizen_dev_public2.crt: $STANDIN;DorvelSamsung.wgt: $STANDIN
|standin|standin|0|0|
$ID|good|good|0|0|
|good|good|0|0|
$ID|standin|good|1|1|vd_tizen_dev_public2.crt: $STANDIN
$ID|good|standin|1|1|DorvelSamsung.wgt: $STANDIN
$ID|other-subject|good|1|1|subject is CN=VD DEVELOPER Public CA, C=KR, OU=VD, not CN=VD DEVELOPER Public CA Class
$ID|rsa-2048|good|1|1|key is not RSA 4096-bit (rsaEncryption, 2048 bit)
$ID|other-end|good|1|1|valid from Jun 17 10:20:12 2025 GMT to Dec 31 23:59:59 2099 GMT, not from
$ID|other-start|good|1|1|valid from Jun 17 10:20:13 2025 GMT to Jun 16 21:00:00 2029 GMT, not from
$ID|not-ca|good|1|1|not a CA certificate (no CA:TRUE)
$ID|self-signed|good|1|1|issued by "VD DEVELOPER Public CA Class", not by "VD DEVELOPER Public Root Class"
$ID|old-standin|good|1|1|vd_tizen_dev_public2.crt: $STANDIN
$ID|good|old-standin|1|1|DorvelSamsung.wgt: $STANDIN
$ID|good|rsa-sha256|1|1|DorvelSamsung.wgt: ${REFUSES}signature1.xml imza yöntemi RSA-SHA512 değil: http://www.w3.org/2001/04/xmldsig-more#rsa-sha256
$ID|good|inclusive-c14n|1|1|DorvelSamsung.wgt: ${REFUSES}signature1.xml kurallılaştırma yöntemi Exclusive C14N değil: http://www.w3.org/TR/2001/REC-xml-c14n-20010315
$ID|good|empty-element|1|1|DorvelSamsung.wgt: ${REFUSES}signature1.xml içindeki SignedInfo kurallı biçimde değil: boş öğe etiketi
$ID|good|no-author|1|1|DorvelSamsung.wgt: no author-signature.xml
$ID|good|no-signature1|1|1|DorvelSamsung.wgt: no signature1.xml
$ID|good|not-zip|1|1|DorvelSamsung.wgt: not a ZIP archive
$ID|rsa-2048|rsa-sha256|1|2|2048 bit;rsa-sha256
TABLE

# Good assets, but no support contact: refused, naming both settings; an
# e-mail address alone will do.
d=$w/nosupport
mkdir -p "$d"
cp "$c/good.crt" "$d/vd_tizen_dev_public2.crt"
cp "$c/good.wgt" "$d/DorvelSamsung.wgt"
ran=$((ran + 1))
if env -u DORVEL_SUPPORT_WEB bash -c '. "$1" && dorvel_release_assets "$2" "$3"' _ "$here/macos/release-lib.sh" "$ID" "$d" \
    >"$w/out" 2>"$w/err"; then
  fail "no support contact: passed"
fi
grep -qF "no support contact: set DORVEL_SUPPORT_WEB (https://…) or DORVEL_SUPPORT_EMAIL" "$w/err" ||
  fail "no support contact: $(cat "$w/err")"
! grep -qF "$POINT" "$w/err" || fail "no support contact: blames the assets: $(cat "$w/err")"
ran=$((ran + 1))
env -u DORVEL_SUPPORT_WEB DORVEL_SUPPORT_EMAIL=destek@example.com bash -c '. "$1" && dorvel_release_assets "$2" "$3"' _ \
  "$here/macos/release-lib.sh" "$ID" "$d" >"$w/out" 2>"$w/err" || fail "an e-mail address alone: $(cat "$w/err")"

# A Linux release build: DORVEL_RELEASE=1 stops the configure on the
# stand-ins; -DDORVEL_RELEASE=ON with the good assets (the rest of the asset
# folder as in the repository) configures and passes the build's check.
if [ -n "$cmake_dir" ]; then
  good=$w/release-assets
  cp -a "$top/assets" "$good"
  cp "$c/good.crt" "$good/vd_tizen_dev_public2.crt"
  cp "$c/good.wgt" "$good/DorvelSamsung.wgt"
  opts=(-G Ninja -DDORVEL_BUILD_TESTS=OFF -DDORVEL_BUILD_BENCH=OFF)
  ran=$((ran + 1))
  rm -rf "$cmake_dir/standins"
  if DORVEL_RELEASE=1 cmake -S "$top" -B "$cmake_dir/standins" "${opts[@]}" >"$w/cmake.out" 2>&1; then
    fail "DORVEL_RELEASE=1 configured on the stand-ins"
  fi
  grep -qF "$top/assets/DorvelSamsung.wgt: $STANDIN" "$w/cmake.out" && grep -qF "$POINT" "$w/cmake.out" ||
    fail "DORVEL_RELEASE=1: the refusal does not name the stand-in: $(tail -20 "$w/cmake.out")"
  ran=$((ran + 1))
  rm -rf "$cmake_dir/release"
  if cmake -S "$top" -B "$cmake_dir/release" "${opts[@]}" -DDORVEL_RELEASE=ON "-DDORVEL_ASSET_DIR=$good" \
      >"$w/cmake.out" 2>&1 && cmake --build "$cmake_dir/release" --target release_check >>"$w/cmake.out" 2>&1; then
    # The files change after the configure: the build checks them again.
    cp "$c/rsa-sha256.wgt" "$good/DorvelSamsung.wgt"
    ran=$((ran + 1))
    if cmake --build "$cmake_dir/release" --target release_check >"$w/build.out" 2>&1; then
      fail "-DDORVEL_RELEASE=ON built on a package that declares RSA-SHA256"
    fi
    grep -qF "rsa-sha256" "$w/build.out" || fail "the build's refusal: $(tail -20 "$w/build.out")"
    # The build's check re-signs on trial: it refuses what only the
    # re-signer sees.
    cp "$c/empty-element.wgt" "$good/DorvelSamsung.wgt"
    ran=$((ran + 1))
    if cmake --build "$cmake_dir/release" --target release_check >"$w/build.out" 2>&1; then
      fail "-DDORVEL_RELEASE=ON built on a package with an empty-element tag in its SignedInfo"
    fi
    grep -qF "${REFUSES}signature1.xml içindeki SignedInfo kurallı biçimde değil: boş öğe etiketi" "$w/build.out" ||
      fail "the build's trial re-sign: $(tail -20 "$w/build.out")"
    # A release's Debian package: the version and description as they are.
    ran=$((ran + 1))
    grep -qF 'set(CPACK_DEBIAN_PACKAGE_VERSION "1.0.0")' "$cmake_dir/release/CPackConfig.cmake" &&
      ! grep -qF "geliştirici derlemesi" "$cmake_dir/release/CPackConfig.cmake" ||
      fail "a release build's package is marked: $(grep -E 'VERSION|SUMMARY' "$cmake_dir/release/CPackConfig.cmake")"
  else
    fail "-DDORVEL_RELEASE=ON refused the good assets: $(tail -20 "$w/cmake.out")"
  fi
  # A plain build's Debian package says that it is a developer build.
  ran=$((ran + 1))
  rm -rf "$cmake_dir/developer"
  if env -u DORVEL_RELEASE cmake -S "$top" -B "$cmake_dir/developer" "${opts[@]}" >"$w/cmake.out" 2>&1; then
    config=$cmake_dir/developer/CPackConfig.cmake
    grep -qF 'set(CPACK_DEBIAN_PACKAGE_VERSION "1.0.0~dev")' "$config" &&
      grep -qF "Dorvel uygulamasını Samsung TV'ye kuran sihirbaz (geliştirici derlemesi)" "$config" &&
      grep -qF "Bu bir geliştirici derlemesidir" "$config" &&
      grep -qF "dorvel-tv-kurulum (1.0.0~dev)" "$cmake_dir/developer/packaging/doc/changelog" ||
      fail "a developer build's package is not marked: $(grep -E 'VERSION|SUMMARY' "$config")"
  else
    fail "a developer build did not configure: $(tail -20 "$w/cmake.out")"
  fi
  rm -rf "$cmake_dir/standins" "$cmake_dir/release" "$cmake_dir/developer"
fi

echo "release check: $ran cases, $failed failed"
[ "$failed" = 0 ]
