#!/usr/bin/env bash
# Drives the simulated Samsung services over real HTTPS on loopback with
# curl and openssl: the sign-in page and its switches, the distributor
# certificate service and its switches, and the TLS server certificate.
#   samsungsim_test.sh PATH/TO/samsungsim SOURCE_DIR
set -uo pipefail
sim=$1
src=$2
work=$(mktemp -d)
pid=
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
pass=0
fail=0
check() { # name, then a command that must succeed
  local name=$1
  shift
  if "$@"; then pass=$((pass + 1)); else fail=$((fail + 1)); echo "FAIL: $name" >&2; fi
}
has() { grep -qF -- "$2" "$1"; }
hasnot() { ! grep -qF -- "$2" "$1"; }

# Test CAs: the distributor issuer and the CA of the TLS server certificate.
pki=$src/testing/pki
vdca=$pki/vd-ca.crt vdkey=$pki/vd-ca.key vdroot=$pki/vd-root.crt
tlsca=$pki/https-ca.crt tlskey=$pki/https-ca.key

"$sim" --listen 127.0.0.1:0 --ca-cert "$vdca" --ca-key "$vdkey" --tls-ca-cert "$tlsca" --tls-ca-key "$tlskey" \
  --token T0K --user-id U1 --email "ayse.yilmaz@example.com" >"$work/out" 2>"$work/err" &
pid=$!
for _ in $(seq 100); do grep -q '^listening on' "$work/out" && break; sleep 0.1; done
port=$(sed -n 's/^listening on 127.0.0.1:\([0-9]*\)$/\1/p' "$work/out")
[ -n "$port" ] || { echo "simulator did not start: $(cat "$work/err")" >&2; exit 1; }

account=account.samsung.com
certhost=svdca.samsungqbe.com
c() { curl -sS --max-time 20 --cacert "$tlsca" --resolve "$account:$port:127.0.0.1" --resolve "$certhost:$port:127.0.0.1" "$@"; }
signin="https://$account:$port/mobile/account/check.do?serviceID=r869bvim1m&actionID=StartOAuth2&accessToken=Y&redirect_uri=http://localhost:4794/signin/callback"
cb="http://localhost:4794/signin/callback"

# --- TLS: the minted certificate names both Samsung hosts and 127.0.0.1.
check "tls account host" c -o /dev/null "$signin"
check "tls cert host" c -o /dev/null "https://$certhost:$port/sim/config"
check "tls ip" curl -sS --cacert "$tlsca" -o /dev/null "https://127.0.0.1:$port/sim/config"
check "tls untrusted fails" bash -c "! curl -sS --max-time 5 -o /dev/null https://127.0.0.1:$port/sim/config 2>/dev/null"

# --- Sign-in page.
code=$(c -o "$work/page" -w '%{http_code}' "$signin")
check "page 200" test "$code" = 200
check "page form" has "$work/page" '<form method="post" action="/mobile/account/check.do">'
check "page keeps redirect" has "$work/page" 'value="http://localhost:4794/signin/callback"'
code=$(c -o /dev/null -w '%{http_code}' "${signin/r869bvim1m/other}")
check "wrong service id 400" test "$code" = 400
code=$(c -o /dev/null -w '%{http_code}' "${signin/StartOAuth2/Other}")
check "wrong action 400" test "$code" = 400
code=$(c -o /dev/null -w '%{http_code}' "${signin/localhost:4794/evil.example}")
check "foreign redirect 400" test "$code" = 400

loc() { c -o /dev/null -w '%{http_code} %{redirect_url}' "$@"; }
check "get signin redirects" test "$(loc "$signin&signin=1")" = \
  "302 $cb?access_token=T0K&userId=U1&inputEmailID=ayse.yilmaz%40example.com"
check "form signin redirects with typed email" test \
  "$(loc --data-urlencode "email=ali+veli@example.com" --data "password=x&serviceID=r869bvim1m&actionID=StartOAuth2&accessToken=Y&redirect_uri=$cb" \
     "https://$account:$port/mobile/account/check.do")" = \
  "302 $cb?access_token=T0K&userId=U1&inputEmailID=ali%2Bveli%40example.com"
check "no-email switch" test "$(loc "$signin&signin=1&sim=no-email")" = "302 $cb?access_token=T0K&userId=U1"
check "wrong-token switch" test "$(loc "$signin&signin=1&sim=wrong-token")" = \
  "302 $cb?access_token=expired-T0K&userId=U1&inputEmailID=ayse.yilmaz%40example.com"
check "never switch" test "$(loc "$signin&signin=1&sim=never")" = "200 "

# --- Distributor certificates.
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$work/k.pem" 2>/dev/null
openssl req -new -key "$work/k.pem" -sha512 -out "$work/req.csr" \
  -subj "/CN=TizenSDK/emailAddress=ayse.yilmaz@example.com" \
  -addext "subjectAltName=URI:URN:tizen:packageid=,URI:URN:tizen:deviceid=1.0\#ABCDEFGHIJKLM"
form() { # token user csrfile out
  {
    for kv in "access_token=$1" "user_id=$2" privilege_level=Public developer_type=Individual platform=VD; do
      printf -- '--*****\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Disposition: form-data; name=%s\r\n\r\n%s\r\n' "${kv%%=*}" "${kv#*=}"
    done
    printf -- '--*****\r\nContent-Disposition: form-data; name=csr; filename=distributor.csr; filename*=utf-8'"''"'distributor.csr\r\n\r\n'
    cat "$3"
    printf -- '\r\n--*****--\r\n'
  } >"$4"
}
post() { # bodyfile out -> status
  c -o "$2" -w '%{http_code}' -H 'Content-Type: multipart/form-data; boundary="*****"' --data-binary @"$1" \
    "https://$certhost:$port/apis/v3/distributors"
}
form T0K U1 "$work/req.csr" "$work/body"
code=$(post "$work/body" "$work/cert.pem")
check "issue 200" test "$code" = 200
check "issue pem" has "$work/cert.pem" "-----BEGIN CERTIFICATE-----"
openssl x509 -in "$work/cert.pem" -noout -text >"$work/cert.txt" 2>&1
check "chains to the VD CA" openssl verify -CAfile "$vdroot" -untrusted "$vdca" "$work/cert.pem" >/dev/null
check "subject copied" has "$work/cert.txt" "Subject: CN = TizenSDK, emailAddress = ayse.yilmaz@example.com"
check "device id" has "$work/cert.txt" "URI:URN:tizen:deviceid=1.0#ABCDEFGHIJKLM"
check "sha512" has "$work/cert.txt" "Signature Algorithm: sha512WithRSAEncryption"
check "not a CA" has "$work/cert.txt" "CA:FALSE"
check "digital signature only" bash -c "grep -A1 'Key Usage: critical' '$work/cert.txt' | grep -qx ' *Digital Signature'"
check "same key" test "$(openssl x509 -in "$work/cert.pem" -noout -pubkey)" = "$(openssl pkey -in "$work/k.pem" -pubout)"
start=$(date -d "$(openssl x509 -in "$work/cert.pem" -noout -startdate | cut -d= -f2)" +%s)
end=$(date -d "$(openssl x509 -in "$work/cert.pem" -noout -enddate | cut -d= -f2)" +%s)
check "one year" test $((end - start)) = $((365 * 86400))

form WRONG U1 "$work/req.csr" "$work/body401"
code=$(post "$work/body401" "$work/r401")
check "wrong token 401" test "$code" = 401
check "401 body" test "$(cat "$work/r401")" = '{"code":301,"message":"Either userid or accesstoken is incorrect"}'
form T0K OTHER "$work/req.csr" "$work/body401u"
check "wrong user 401" test "$(post "$work/body401u" /dev/null)" = 401

sed 's/name=user_id/name="user_id"/' "$work/body" >"$work/quoted"
check "quoted field name 400" test "$(post "$work/quoted" /dev/null)" = 400
check "other content type 400" test "$(c -o /dev/null -w '%{http_code}' -H 'Content-Type: multipart/form-data; boundary=*****' \
  --data-binary @"$work/body" "https://$certhost:$port/apis/v3/distributors")" = 400
check "chunked 400" test "$(c -o /dev/null -w '%{http_code}' -H 'Content-Type: multipart/form-data; boundary="*****"' \
  -H 'Transfer-Encoding: chunked' --data-binary @"$work/body" "https://$certhost:$port/apis/v3/distributors")" = 400

# A request whose signature does not match its content.
openssl req -in "$work/req.csr" -outform DER -out "$work/req.der"
size=$(stat -c %s "$work/req.der")
last=$(od -An -tu1 -j $((size - 1)) "$work/req.der" | tr -d ' ')
printf "\\x$(printf %02x $(((last + 1) % 256)))" | dd of="$work/req.der" bs=1 seek=$((size - 1)) conv=notrunc 2>/dev/null
{ echo "-----BEGIN CERTIFICATE REQUEST-----"; base64 -w 64 "$work/req.der"; echo "-----END CERTIFICATE REQUEST-----"; } >"$work/bad.csr"
form T0K U1 "$work/bad.csr" "$work/badbody"
code=$(post "$work/badbody" "$work/badout")
check "bad csr signature 400" test "$code" = 400
check "bad csr message" has "$work/badout" "signature does not verify"

# Switches through /sim/config.
sw() { c -o /dev/null -w '%{http_code}' "https://$certhost:$port/sim/config?$1"; }
check "switch 401" test "$(sw distributors=401)" = 200
check "switched 401" test "$(post "$work/body" /dev/null)" = 401
sw distributors=500 >/dev/null
check "switched 500" test "$(post "$work/body" "$work/r500")" = 500
sw distributors=403 >/dev/null
check "switched 403" test "$(post "$work/body" "$work/r403")" = 403
check "403 message" has "$work/r403" '"message":"Forbidden"'
sw distributors=429 >/dev/null
check "switched 429" test "$(post "$work/body" "$work/r429")" = 429
sw distributors=json200 >/dev/null
check "switched json200" test "$(post "$work/body" "$work/rjson")" = 200
check "json200 has no cert" hasnot "$work/rjson" "BEGIN CERTIFICATE"
# Certificates a TV would refuse: from another CA, from a CA under the VD
# CA's name with another key, for another key than the request's.
sw "distributors=ok" >/dev/null
vdname=$(openssl x509 -in "$vdca" -noout -subject)
reqkey=$(openssl pkey -in "$work/k.pem" -pubout)
for mode in other-ca same-name-ca other-key; do
  check "switch issue=$mode" test "$(sw issue=$mode)" = 200
  check "issued as $mode" test "$(post "$work/body" "$work/$mode.pem")" = 200
  subject=$(openssl x509 -in "$work/$mode.pem" -noout -issuer | sed 's/^issuer=/subject=/')
  key=$(openssl x509 -in "$work/$mode.pem" -noout -pubkey)
  case $mode in
    other-ca) check "other-ca: another issuer" test "$subject" != "$vdname"
              check "other-ca: the request's key" test "$key" = "$reqkey" ;;
    same-name-ca) check "same-name-ca: the VD CA's name" test "$subject" = "$vdname"
                  check "same-name-ca: the request's key" test "$key" = "$reqkey" ;;
    other-key) check "other-key: the VD CA's name" test "$subject" = "$vdname"
               check "other-key: another key" test "$key" != "$reqkey" ;;
  esac
  if [ "$mode" = other-key ]; then
    check "other-key: signed by the VD CA" openssl verify -CAfile "$vdroot" -untrusted "$vdca" "$work/$mode.pem" >/dev/null
  else
    check "$mode: not signed by the VD CA" bash -c "! openssl verify -CAfile '$vdroot' -untrusted '$vdca' '$work/$mode.pem' >/dev/null 2>&1"
  fi
done
check "unknown issue 400" test "$(sw issue=maybe)" = 400
sw "issue=ok" >/dev/null
sw "distributors=slow&slow=3" >/dev/null
# With a token it refuses after the wait: an issue that lands after the
# client gave up would change the counter checked below.
check "slow answer outlasts a short client timeout" bash -c "! curl -sS --max-time 1 --cacert '$tlsca' -o /dev/null \
  -H 'Content-Type: multipart/form-data; boundary=\"*****\"' --data-binary @'$work/body401' \
  https://127.0.0.1:$port/apis/v3/distributors 2>/dev/null"
check "unknown switch 400" test "$(sw distributors=maybe)" = 400
sw "signin=no-email&distributors=ok" >/dev/null
check "default sign-in switch" test "$(loc "$signin&signin=1")" = "302 $cb?access_token=T0K&userId=U1"
c "https://$certhost:$port/sim/config" >"$work/cfg"
check "counters" has "$work/cfg" '"issued":4'

echo "samsungsim: $pass passed, $fail failed"
[ "$fail" = 0 ]
