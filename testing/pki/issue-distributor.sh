#!/usr/bin/env bash
# Issues a distributor certificate for a request, the way the certificate
# service does: signed by the stand-in VD CA (vd-ca.crt / vd-ca.key),
# sha512WithRSAEncryption, CA:FALSE, digitalSignature, valid for one year
# from now, with the request's subject and subject alternative names.
#   issue-distributor.sh REQUEST.csr [CERT.pem]   (PEM to stdout without CERT)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
csr=$1
out=${2:-/dev/stdout}
serial=0x4$(openssl rand -hex 15)
openssl x509 -req -in "$csr" -CA "$here/vd-ca.crt" -CAkey "$here/vd-ca.key" \
  -set_serial "$serial" -days 365 -sha512 -copy_extensions copy \
  -extfile "$here/extensions.cnf" -extensions distributor -out "$out" 2>/dev/null
