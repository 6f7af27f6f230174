#!/usr/bin/env bash
# Proves the Linux package on a machine that has nothing else: builds the
# .deb with CPack from a configured build folder (default build/), checks it
# as Debian would (lintian with errors and warnings failing, the desktop
# entry, the hardening flags, the linked libraries, the dependencies),
# installs it with apt --no-install-recommends into a minimal Debian 12 root
# (debootstrap, from the Debian mirror this machine's apt uses; no -dev
# packages), and in that root, in a network namespace with only loopback up,
# runs the installed program's self-tests (-selftest-csr, -selftest-auth,
# -selftest-resign with the test PKI), starts it as the menu does and
# fetches the wizard page it serves on 127.0.0.1:47940 and opens through
# xdg-open.
#   check-package.sh [BUILD-DIR]
#   check-package.sh --root-only   (only make the minimal root; the test
#                                   command runs this while it builds)
# Needs root. The minimal root is made once and kept in build-pkgroot/base
# (made again when the mirror list changes); each run installs into a fresh
# copy of it. Only apt and debootstrap reach the network, and only the Debian
# mirror; the program itself runs without any outside network.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
root_only=0
if [ "${1:-}" = "--root-only" ]; then root_only=1; shift; fi
build=${1:-$top/build}
roots=$top/build-pkgroot
base=$roots/base
root=$roots/check
pki=$top/testing/pki
start=$SECONDS

# The Debian entries of this machine's apt sources, in deb822 form (other
# vendors' repositories are left out).
sources=$(python3 - <<'PY'
import glob, re
out = []
def keep(uri, keyring):
    return "debian-archive-keyring" in keyring or re.match(r"https?://[^/]*debian\.org/", uri)
for path in glob.glob("/etc/apt/sources.list.d/*.sources"):
    for stanza in re.split(r"\n\s*\n", open(path).read()):
        f = {}
        for line in stanza.splitlines():
            if line.startswith("#") or ":" not in line:
                continue
            k, v = line.split(":", 1)
            f[k.strip()] = v.strip()
        if f.get("Types", "").split()[:1] == ["deb"] and f.get("Enabled", "yes") != "no":
            for uri in f.get("URIs", "").split():
                if keep(uri, f.get("Signed-By", "")):
                    out.append((uri, f["Suites"], f.get("Components", "main")))
for path in ["/etc/apt/sources.list"] + glob.glob("/etc/apt/sources.list.d/*.list"):
    try:
        lines = open(path).read().splitlines()
    except OSError:
        continue
    for line in lines:
        m = re.match(r"\s*deb\s+(?:\[([^\]]*)\]\s+)?(\S+)\s+(\S+)\s+(.*)", line)
        if m and keep(m.group(2), m.group(1) or ""):
            out.append((m.group(2), m.group(3), m.group(4)))
for uri, suites, comps in out:
    print(f"Types: deb\nURIs: {uri}\nSuites: {suites}\nComponents: {comps}\n"
          "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg\n")
PY
)
mirror=$(printf '%s\n' "$sources" | awk '/^URIs:/{print $2}' | grep -v -- '-security' | head -1)
[ -n "$mirror" ] || { echo "no Debian mirror in this machine's apt sources" >&2; exit 1; }

stamp=$(printf '%s\n' "$sources" | sha256sum | cut -d' ' -f1)
if [ "$(cat "$base/.dorvel-stamp" 2>/dev/null)" != "$stamp" ]; then
  echo "== minimal Debian 12 root from $mirror"
  rm -rf "$base" "$base.tmp"
  mkdir -p "$roots"
  debootstrap --variant=minbase bookworm "$base.tmp" "$mirror" >"$roots/debootstrap.log" 2>&1 ||
    { tail -30 "$roots/debootstrap.log"; exit 1; }
  rm -f "$base.tmp"/etc/apt/sources.list
  printf '%s\n' "$sources" >"$base.tmp/etc/apt/sources.list.d/debian.sources"
  echo "$stamp" >"$base.tmp/.dorvel-stamp"
  mv "$base.tmp" "$base"
  echo "root made in $((SECONDS - start)) s"
fi

if [ "$root_only" = 1 ]; then exit 0; fi

echo "== package (cpack in $build)"
rm -f "$build"/dorvel-tv-kurulum_*.deb
(cd "$build" && cpack -G DEB >cpack.log 2>&1) || { cat "$build/cpack.log"; exit 1; }
deb=$(ls "$build"/dorvel-tv-kurulum_*.deb)
dpkg-deb --info "$deb" | sed -n 's/^ \(Package\|Version\|Depends\|Recommends\):/\1:/p'
depends=$(dpkg-deb --field "$deb" Depends | tr ',' '\n' | sed 's/^ *//; s/ *$//')
names=$(sed 's/[ (].*//' <<<"$depends")
for lib in libc6 libssl3 libzip4 libcurl4 xdg-utils; do
  grep -qx "$lib" <<<"$names" || { echo "FAIL: the package does not depend on $lib" >&2; exit 1; }
done
# The certificate request's https-only options need libcurl 7.85.0.
grep -qx 'libcurl4 (>= 7.85.0)' <<<"$depends" ||
  { echo "FAIL: the package does not ask for libcurl4 (>= 7.85.0): $(grep libcurl4 <<<"$depends")" >&2; exit 1; }

echo "== lintian, desktop entry, hardening, linked libraries"
for tool in lintian desktop-file-validate hardening-check; do
  command -v "$tool" >/dev/null ||
    { echo "FAIL: $tool is missing (scripts/setup-debian.sh installs it)" >&2; exit 1; }
done
# Errors and warnings fail the check; the other levels are shown.
lintian --fail-on error,warning --display-info "$deb" ||
  { echo "FAIL: lintian finds errors or warnings in the package" >&2; exit 1; }
echo "lintian: no errors or warnings"
x=$(mktemp -d)
trap 'rm -rf "$x"' EXIT
dpkg-deb -x "$deb" "$x"
desktop-file-validate "$x/usr/share/applications/dorvel-tv-kurulum.desktop" ||
  { echo "FAIL: the desktop entry does not validate" >&2; exit 1; }
echo "desktop entry validates"
# What Debian 12's dpkg-buildflags turns on with hardening=+all: PIE, the
# stack protector, fortified calls, read-only relocations and immediate
# binding. Control-flow protection (-fcf-protection) is not among them.
hardening-check --nocfprotection "$x/usr/bin/dorvel-tv-kurulum" ||
  { echo "FAIL: the program is built without a hardening feature" >&2; exit 1; }
needed=$(readelf -d "$x/usr/bin/dorvel-tv-kurulum" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
echo "linked:" $needed
! grep -q '^libssl' <<<"$needed" || { echo "FAIL: libssl is linked but only libcrypto is used" >&2; exit 1; }
rm -rf "$x"
trap - EXIT

echo "== install into a fresh copy of the root"
rm -rf "$root"
cp -a "$base" "$root"
cp /etc/resolv.conf "$root/etc/resolv.conf"
cp "$deb" "$root/tmp/"
export DEBIAN_FRONTEND=noninteractive
chroot "$root" apt-get update -qq
chroot "$root" apt-get install -y -qq --no-install-recommends "/tmp/$(basename "$deb")" >"$roots/apt.log" 2>&1 ||
  { cat "$roots/apt.log"; exit 1; }
dev=$(chroot "$root" dpkg-query -W -f='${Package}\n' | grep -- '-dev$' || true)
[ -z "$dev" ] || { echo "FAIL: -dev packages in the root: $dev" >&2; exit 1; }
chroot "$root" dpkg-query -W -f='${Package} ${Version}\n' dorvel-tv-kurulum

# Inputs of the self-tests: keys as PKCS#8 DER, the distributor certificate.
mkdir -p "$root/tmp/check"
openssl pkcs8 -topk8 -nocrypt -in "$pki/distributor.key" -outform DER -out "$root/tmp/check/key.der"
cp "$pki/distributor.crt" "$root/tmp/check/dist.crt"

echo "== installed program, without network"
# A new network namespace holds only a loopback interface; the host's
# interfaces and routes are not in it. /proc and /dev are mounted in a mount
# namespace of its own, and every process ends with the namespaces' first
# one: nothing is left running or mounted.
unshare --net --mount --pid --fork bash -e -u -o pipefail -s "$root" <<'NS'
root=$1
ip link set lo up
mount -t proc proc "$root/proc"
mount --bind /dev "$root/dev"
in_root() { chroot "$root" env -i PATH=/usr/bin:/bin TMPDIR=/tmp "$@"; }

in_root dorvel-tv-kurulum -selftest-csr /tmp/check/key.der builder@dorvel.example '1.0#PACKAGECHECK' >"$root/tmp/check/req.pem"
openssl req -in "$root/tmp/check/req.pem" -noout -verify 2>&1 | grep -q 'verify OK' ||
  { echo "FAIL: -selftest-csr: no valid request" >&2; exit 1; }
openssl req -in "$root/tmp/check/req.pem" -noout -text | grep -q 'URN:tizen:deviceid=1.0#PACKAGECHECK' ||
  { echo "FAIL: -selftest-csr: device id missing" >&2; exit 1; }
echo "selftest-csr: request verifies"

auth=$(in_root dorvel-tv-kurulum -selftest-auth 'access_token=AT&userId=U1&inputEmailID=a%40b.example')
[ "$auth" = '{"AccessToken":"AT","UserID":"U1","Email":"a@b.example"}' ] ||
  { echo "FAIL: -selftest-auth printed $auth" >&2; exit 1; }
echo "selftest-auth: $auth"

in_root dorvel-tv-kurulum -selftest-resign /tmp/check/key.der /tmp/check/dist.crt /tmp/check/out.wgt
[ -s "$root/tmp/check/out.wgt" ] || { echo "FAIL: -selftest-resign wrote nothing" >&2; exit 1; }
echo "selftest-resign: $(stat -c %s "$root/tmp/check/out.wgt") bytes"

# Started as the menu starts it: the desktop entry's Exec line, run
# directly, without a terminal, in a session's environment (no TMPDIR, no
# BROWSER, no display). The page must then reach xdg-open, which (having no
# desktop to ask) tries www-browser: a stand-in that notes the address and
# the command that called it.
cat >"$root/usr/local/bin/www-browser" <<'SH'
#!/bin/sh
{ echo "$1"; tr '\0' ' ' </proc/$PPID/cmdline; echo; } >/tmp/check/opened
SH
chmod 755 "$root/usr/local/bin/www-browser"
entry=$root/usr/share/applications/dorvel-tv-kurulum.desktop
exec_line=$(sed -n 's/^Exec=//p' "$entry")
case $exec_line in
  *%*) echo "FAIL: the Exec line has field codes this check does not fill: $exec_line" >&2; exit 1 ;;
esac
# shellcheck disable=SC2086  # the Exec line's words, as a launcher splits them
(exec chroot "$root" env -i HOME=/root LANG=C.UTF-8 PATH=/usr/local/bin:/usr/bin:/bin $exec_line) \
  </dev/null >/dev/null 2>&1 &
wizard=$!
for _ in $(seq 100); do
  curl -s -o /dev/null http://127.0.0.1:47940/ && break
  sleep 0.1
done
status=$(curl -s -o "$root/tmp/check/page.html" -w '%{http_code}' http://127.0.0.1:47940/ || true)
font=$(curl -s -o /dev/null -w '%{http_code} %{size_download}' http://127.0.0.1:47940/poster/poster_oswald.ttf || true)
for _ in $(seq 100); do
  [ -s "$root/tmp/check/opened" ] && break
  sleep 0.1
done
kill "$wizard" 2>/dev/null || true
wait "$wizard" 2>/dev/null || true
[ "$status" = 200 ] || { echo "FAIL: the page answered $status" >&2; cat "$root/tmp/dorvel-tv-kurulum.log" >&2; exit 1; }
grep -q 'DorvelInstallerBridge' "$root/tmp/check/page.html" ||
  { echo "FAIL: the page has no bridge" >&2; exit 1; }
[ "${font%% *}" = 200 ] && [ "${font#* }" -gt 10000 ] ||
  { echo "FAIL: a poster font answered $font" >&2; exit 1; }
echo "wizard: page 200 ($(stat -c %s "$root/tmp/check/page.html") bytes, bridge present), font $font"
[ "$(head -1 "$root/tmp/check/opened" 2>/dev/null)" = "http://127.0.0.1:47940/" ] ||
  { echo "FAIL: the menu start did not open the page in the browser" >&2; cat "$root/tmp/dorvel-tv-kurulum.log" >&2; exit 1; }
sed -n 2p "$root/tmp/check/opened" | grep -q '/usr/bin/xdg-open http://127.0.0.1:47940/' ||
  { echo "FAIL: the browser was not started by xdg-open: $(sed -n 2p "$root/tmp/check/opened")" >&2; exit 1; }
echo "menu start: xdg-open opened $(head -1 "$root/tmp/check/opened") (called as: $(sed -n 2p "$root/tmp/check/opened"))"
grep -q 'Dorvel TV Kurulum started, host IP' "$root/tmp/dorvel-tv-kurulum.log" ||
  { echo "FAIL: no start line in /tmp/dorvel-tv-kurulum.log" >&2; exit 1; }
echo "log: /tmp/dorvel-tv-kurulum.log has the start line"
NS

# The re-signed package verifies with the test roots (outside the root: the
# verifier is not part of the package's world).
v=$(mktemp -d)
trap 'rm -rf "$v"' EXIT
(cd "$v" && unzip -q "$root/tmp/check/out.wgt" &&
  xmlsec1 --verify --trusted-pem "$pki/vd-root.crt" signature1.xml >/dev/null 2>&1 &&
  xmlsec1 --verify --trusted-pem "$pki/author-ca.crt" author-signature.xml >/dev/null 2>&1) ||
  { echo "FAIL: the re-signed package does not verify" >&2; exit 1; }
echo "re-signed package verifies (distributor and author signatures)"
echo "package check passed in $((SECONDS - start)) s"
