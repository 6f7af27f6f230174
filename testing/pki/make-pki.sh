#!/usr/bin/env bash
# Regenerates the test certificate chains in this folder: new keys every run,
# or with --keep-keys the keys in place and only the certificates issued anew
# (fixtures that depend only on a key stay valid). Everything here is a test
# fixture: none of these keys is ever built into the program.
#
# Every certificate is valid from 2025 to the end of 2099, far beyond any
# run of the suite, so that no test depends on today's date; the suite is
# run under a clock set years ahead to prove it (ctest label "faketime"). The stand-in CA certificate is also copied to
# assets/vd_tizen_dev_public2.crt; run make-standins.sh afterwards so that the
# stand-in package is signed by the new chain.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
cd "$here"
keep_keys=0
if [ "${1:-}" = "--keep-keys" ]; then keep_keys=1; fi
until=20991231235959Z
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# `openssl ca` is the only OpenSSL 3.0 command that takes exact validity
# dates, so every certificate with fixed dates goes through it.
sign() { # issuer-crt issuer-key csr out extensions start end [selfsign]
  local issuer_crt=$1 issuer_key=$2 csr=$3 out=$4 ext=$5 start=$6 end=$7 self=${8:-}
  rm -rf "$work/db" && mkdir -p "$work/db/new" && : >"$work/db/index.txt"
  openssl rand -hex 16 | sed 's/^./4/' >"$work/db/serial"
  cat >"$work/ca.cnf" <<CNF
[ ca ]
default_ca = test_ca
[ test_ca ]
dir = $work/db
database = \$dir/index.txt
new_certs_dir = \$dir/new
serial = \$dir/serial
certificate = $issuer_crt
private_key = $issuer_key
default_md = sha512
policy = any
email_in_dn = yes
unique_subject = no
preserve = yes
copy_extensions = copy
[ any ]
countryName = optional
stateOrProvinceName = optional
localityName = optional
organizationName = optional
organizationalUnitName = optional
commonName = optional
emailAddress = optional
CNF
  cat "$here/extensions.cnf" >>"$work/ca.cnf"
  local args=(-batch -config "$work/ca.cnf" -in "$csr" -out "$work/out.pem" -notext
              -extensions "$ext" -startdate "$start" -enddate "$end"
              -md sha512)
  if [ -n "$self" ]; then args+=(-selfsign -keyfile "$issuer_key"); fi
  openssl ca "${args[@]}" 2>"$work/ca.log" || { cat "$work/ca.log" >&2; exit 1; }
  openssl x509 -in "$work/out.pem" -out "$out"
}

newkey() {
  if [ "$keep_keys" = 1 ] && [ -s "$1" ]; then return; fi
  openssl genpkey -algorithm RSA -pkeyopt "rsa_keygen_bits:$2" -out "$1" 2>/dev/null
}
csr() { openssl req -new -key "$1" -subj "$2" -out "$3" -utf8 -sha512; }

# Samsung's VD chain: root and the CA that issues distributor certificates.
newkey vd-root.key 4096
csr vd-root.key "/C=KR/O=Samsung Electronics/OU=VD/CN=VD DEVELOPER Public Root Class" "$work/root.csr"
sign /dev/null vd-root.key "$work/root.csr" vd-root.crt v3_root 20250101000000Z $until self
newkey vd-ca.key 4096
csr vd-ca.key "/C=KR/O=Samsung Electronics/OU=VD/CN=VD DEVELOPER Public CA Class" "$work/ca.csr"
sign "$here/vd-root.crt" vd-root.key "$work/ca.csr" vd-ca.crt v3_ca 20250617102012Z $until

# The author chain of the stand-in package.
newkey author-ca.key 4096
csr author-ca.key "/C=TR/O=Dorvel Test/OU=Test/CN=Dorvel Test Author Root CA" "$work/aca.csr"
sign /dev/null author-ca.key "$work/aca.csr" author-ca.crt v3_root 20250101000000Z $until self
newkey author.key 2048
csr author.key "/C=TR/O=Dorvel/CN=Dorvel Author" "$work/author.csr"
sign "$here/author-ca.crt" author-ca.key "$work/author.csr" author.crt signing 20250101000000Z $until

# The distributor signature that the stand-in package ships with (the
# installer replaces it per TV). Same subject layout as the installer's
# requests: TizenSDK, five empty attributes, the e-mail.
newkey distributor.key 2048
openssl req -new -key distributor.key -sha512 -out "$work/dist.csr" \
  -subj "/CN=TizenSDK/emailAddress=builder@dorvel.example" \
  -addext "subjectAltName=URI:URN:tizen:packageid=,URI:URN:tizen:deviceid=1.0\#DORVELSTANDIN"
sign "$here/vd-ca.crt" vd-ca.key "$work/dist.csr" distributor.crt distributor 20250701000000Z $until

# TLS for loopback test servers: a CA the tests trust, a server certificate
# for localhost / 127.0.0.1, and a second CA that nobody trusts.
newkey https-ca.key 2048
csr https-ca.key "/O=Dorvel Test/CN=Dorvel Test HTTPS CA" "$work/hca.csr"
sign /dev/null https-ca.key "$work/hca.csr" https-ca.crt v3_root 20250101000000Z $until self
newkey localhost.key 2048
csr localhost.key "/O=Dorvel Test/CN=localhost" "$work/lh.csr"
sign "$here/https-ca.crt" https-ca.key "$work/lh.csr" localhost.crt tls_server 20250101000000Z $until
newkey untrusted-ca.key 2048
csr untrusted-ca.key "/O=Nobody/CN=Untrusted Test CA" "$work/uca.csr"
sign /dev/null untrusted-ca.key "$work/uca.csr" untrusted-ca.crt v3_root 20250101000000Z $until self
newkey untrusted-localhost.key 2048
csr untrusted-localhost.key "/O=Nobody/CN=localhost" "$work/ulh.csr"
sign "$here/untrusted-ca.crt" untrusted-ca.key "$work/ulh.csr" untrusted-localhost.crt tls_server 20250101000000Z $until
rm -f untrusted-ca.key

cp vd-ca.crt "$top/assets/vd_tizen_dev_public2.crt"
openssl verify -CAfile vd-root.crt vd-ca.crt
openssl verify -CAfile vd-root.crt -untrusted vd-ca.crt distributor.crt >/dev/null
openssl verify -CAfile author-ca.crt author.crt >/dev/null
openssl verify -CAfile https-ca.crt localhost.crt >/dev/null
echo "test PKI written to $here"
