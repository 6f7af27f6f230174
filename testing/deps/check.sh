#!/usr/bin/env bash
# The product built with -DDORVEL_DEPS_PREFIX (OpenSSL and libzip static from
# scripts/deps.sh):
#   - its own dynamic dependencies (readelf -d, NEEDED) name neither libssl,
#     libcrypto nor libzip, and its dynamic symbol table defines none of
#     their functions (the system's libcurl loads the system's libssl; the
#     two copies must not bind to each other's functions);
#   - it carries the pinned OpenSSL version;
#   - -selftest-csr, -selftest-auth and -selftest-resign answer as they
#     should, and byte for byte as the normal build's executable does when
#     one is given;
#   - an HTTPS request through the system's libcurl still works in that
#     build: the certificate-service tests of signer_tests against their
#     HTTPS stand-in (a trusted server, a redirect, an untrusted one).
# Runs in a network namespace of its own with only loopback up.
#   check.sh PROGRAM SIGNER-TESTS SOURCE-DIR [REFERENCE-PROGRAM]
set -euo pipefail
if [ -z "${DORVEL_DEPS_NETNS:-}" ]; then
  export DORVEL_DEPS_NETNS=1
  exec unshare --net bash -c 'ip link set lo up && exec bash "$0" "$@"' "$0" "$@"
fi
prog=$1 signer=$2 src=$3 ref=${4:-}
fail() { echo "FAIL: $*" >&2; exit 1; }
w=$(mktemp -d)
trap 'rm -rf "$w"' EXIT
export TMPDIR=$w

needed=$(readelf -d "$prog" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
echo "NEEDED: $(echo $needed)"
grep -E '^lib(ssl|crypto|zip)\.' <<<"$needed" && fail "the program loads OpenSSL or libzip dynamically"
own=$(readelf --dyn-syms -W "$prog" | awk '$7 != "UND" && $8 ~ /^(SSL_|EVP_|OPENSSL_|OSSL_|X509_|RSA_|zip_)/ { print $8 }')
[ -z "$own" ] || fail "the program exports OpenSSL or libzip functions: $(echo $own | head -c 300)"
pinned=$(awk '$1 == "openssl" { print $2 }' "$src/scripts/deps.lock")
# The providers built in report their OpenSSL's version as a string of its own.
strings "$prog" | grep -x "$pinned" >/dev/null || fail "OpenSSL $pinned is not built in"
echo "static: OpenSSL $pinned and libzip inside; no libssl, libcrypto or libzip among its own dependencies"

pki=$src/testing/pki
openssl pkcs8 -topk8 -nocrypt -in "$pki/distributor.key" -outform DER -out "$w/key.der"
answers() { # program folder
  mkdir -p "$2"
  "$1" -selftest-csr "$w/key.der" builder@dorvel.example '1.0#DEPSCHECK' >"$2/req.pem"
  "$1" -selftest-auth 'access_token=AT&userId=U1&inputEmailID=a%40b.example' >"$2/auth.txt"
  "$1" -selftest-resign "$w/key.der" "$pki/distributor.crt" "$2/out.wgt"
}
answers "$prog" "$w/deps"
openssl req -in "$w/deps/req.pem" -noout -verify 2>&1 | grep -q 'verify OK' || fail "-selftest-csr: no valid request"
openssl req -in "$w/deps/req.pem" -noout -text | grep -q 'URN:tizen:deviceid=1.0#DEPSCHECK' ||
  fail "-selftest-csr: device id missing"
[ "$(cat "$w/deps/auth.txt")" = '{"AccessToken":"AT","UserID":"U1","Email":"a@b.example"}' ] ||
  fail "-selftest-auth printed $(cat "$w/deps/auth.txt")"
(mkdir "$w/x" && cd "$w/x" && unzip -q "$w/deps/out.wgt" &&
  xmlsec1 --verify --trusted-pem "$pki/vd-root.crt" signature1.xml >/dev/null 2>&1 &&
  xmlsec1 --verify --trusted-pem "$pki/author-ca.crt" author-signature.xml >/dev/null 2>&1) ||
  fail "-selftest-resign: the package does not verify"
echo "self-tests: request verifies, credentials parsed, re-signed package verifies"
if [ -n "$ref" ]; then
  answers "$ref" "$w/ref"
  for f in req.pem auth.txt out.wgt; do
    cmp -s "$w/deps/$f" "$w/ref/$f" || fail "$f differs from the normal build's"
  done
  echo "self-tests: byte for byte the normal build's answers ($ref)"
fi

"$signer" --gtest_brief=1 \
  --gtest_filter='FetchDistributorCert.PostsTheFormWithItsHeaders:FetchDistributorCert.FollowsRedirects:FetchDistributorCert.RefusesAnUntrustedServerCertificate' ||
  fail "HTTPS through libcurl"
echo "HTTPS through the system's libcurl: works"
