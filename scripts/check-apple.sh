#!/usr/bin/env bash
# Apple's toolchain, as far as a Linux machine can stand in for it:
#   1. the product built with clang 16 and libc++ (the standard library of
#      Apple's clang), warnings as errors, Release, in build-libcxx; no tests
#      (Debian's GoogleTest is built for libstdc++); the built program runs
#      one self-test;
#   2. the embedded-assets assembler text of a Mac build assembled into
#      Mach-O objects for arm64 and x86_64 at the deployment target; their
#      symbols must be exactly the ones the C++ side refers to, with the
#      Mach-O underscore, each span as long as its file, and the objects'
#      minimum macOS the deployment target;
#   3. the configured Info.plist: bundle id, executable, LSUIElement, the
#      Turkish local-network text, LSMinimumSystemVersion equal to the
#      deployment target, CFBundleIconFile naming the built icon;
#   4. the app icon the build drew (a valid icns with a 512 or 1024 pixel
#      picture) and the licence notices the bundle carries (OpenSSL, libzip,
#      Boost, nlohmann/json, each font's OFL).
# Any difference fails the run.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$top/build-libcxx}
llvm=/usr/lib/llvm-16/bin

echo "== clang 16 + libc++ build ($dir)"
CC=clang-16 CXX=clang++-16 BUILD_TYPE=Release bash "$top/scripts/build.sh" "$dir" \
  -DDORVEL_WERROR=ON -DDORVEL_BUILD_TESTS=OFF -DDORVEL_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS=-stdlib=libc++ -DCMAKE_EXE_LINKER_FLAGS=-stdlib=libc++
exe=$dir/main/dorvel-tv-kurulum
if ! "$llvm/llvm-readelf" --needed-libs "$exe" | grep -q 'libc++\.so'; then
  echo "FAIL: $exe is not linked with libc++" >&2
  exit 1
fi
out=$("$exe" -selftest-auth 'access_token=t&userId=u&inputEmailID=e%40x')
[ "$out" = '{"AccessToken":"t","UserID":"u","Email":"e@x"}' ] ||
  { echo "FAIL: the libc++ build answers -selftest-auth with: $out" >&2; exit 1; }

cache() { sed -n "s/^$1:[A-Z]*=//p" "$dir/CMakeCache.txt"; }
target=$(cache CMAKE_OSX_DEPLOYMENT_TARGET)
bundle_id=$(cache DORVEL_BUNDLE_ID)
[ -n "$target" ] || { echo "FAIL: no CMAKE_OSX_DEPLOYMENT_TARGET in the cache" >&2; exit 1; }

echo "== embedded assets as Mach-O (macOS $target)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# What the C++ side refers to: the relocations of the asset table's object.
obj=$(find "$dir/main" -name 'assets_data.cc.o' | head -1)
[ -n "$obj" ] || { echo "FAIL: no assets_data.cc.o in $dir" >&2; exit 1; }
"$llvm/llvm-objdump" -r "$obj" | grep -oE '\bdorvel_asset_[0-9]+_(begin|end)\b' |
  sort -u | sed 's/^/_/' >"$work/wanted"
[ -s "$work/wanted" ] || { echo "FAIL: no asset references in $obj" >&2; exit 1; }
for arch in arm64 x86_64; do
  o=$work/assets-$arch.o
  "$llvm/clang" -target "$arch-apple-macos$target" -c -x assembler "$dir/main/assets_macho.s" -o "$o"
  "$llvm/llvm-nm" --defined-only --extern-only "$o" | awk '{print $3}' | sort -u >"$work/have-$arch"
  if ! diff -u "$work/wanted" "$work/have-$arch"; then
    echo "FAIL: Mach-O ($arch) asset symbols differ from the C++ references" >&2
    exit 1
  fi
  minos=$("$llvm/llvm-objdump" --macho --private-headers "$o" | awk '$1=="minos"{print $2; exit}')
  [ "$minos" = "$target" ] || { echo "FAIL: $arch object is for macOS $minos, not $target" >&2; exit 1; }
  # Every span from begin to end is exactly its file.
  python3 - "$o" "$dir/main/assets_macho.s" "$llvm/llvm-nm" <<'PY'
import os, re, subprocess, sys
obj, asm, nm = sys.argv[1:]
files = re.findall(r'^\.incbin "(.*)"$', open(asm).read(), re.M)
addr = {}
for line in subprocess.run([nm, "--defined-only", obj], check=True, capture_output=True, text=True).stdout.splitlines():
    value, _, name = line.split()
    addr[name] = int(value, 16)
for i, f in enumerate(files):
    span = addr[f"_dorvel_asset_{i}_end"] - addr[f"_dorvel_asset_{i}_begin"]
    if span != os.path.getsize(f):
        sys.exit(f"FAIL: asset {i} ({f}) spans {span} bytes, the file has {os.path.getsize(f)}")
PY
  echo "$arch: $(wc -l <"$work/have-$arch") symbols, macOS $minos"
done

echo "== Info.plist"
python3 - "$dir/packaging/Info.plist" "$bundle_id" "$target" <<'PY'
import plistlib, sys
path, bundle_id, target = sys.argv[1:]
with open(path, "rb") as f:
    p = plistlib.load(f)
text = p.get("NSLocalNetworkUsageDescription", "")
checks = [
    ("CFBundleIdentifier", p.get("CFBundleIdentifier") == bundle_id, bundle_id),
    ("CFBundleExecutable", p.get("CFBundleExecutable") == "Dorvel TV Kurulum", "Dorvel TV Kurulum"),
    ("CFBundlePackageType", p.get("CFBundlePackageType") == "APPL", "APPL"),
    ("LSUIElement", p.get("LSUIElement") is True, "true"),
    ("LSMinimumSystemVersion", p.get("LSMinimumSystemVersion") == target, target),
    ("NSLocalNetworkUsageDescription", "yerel ağ" in text and "TV" in text, "a Turkish text about the local network"),
    ("CFBundleIconFile", p.get("CFBundleIconFile") == "AppIcon.icns", "AppIcon.icns"),
]
bad = [f"{key}: want {want}, have {p.get(key)!r}" for key, ok, want in checks if not ok]
for b in bad:
    print("FAIL: Info.plist " + b, file=sys.stderr)
if bad:
    sys.exit(1)
print(f"{path}: {p['CFBundleIdentifier']}, macOS {p['LSMinimumSystemVersion']}, LSUIElement")
PY
echo "== app icon and licence notices"
/usr/bin/python3 "$top/packaging/macos/check-icns.py" "$dir/packaging/AppIcon.icns"
for notice in OpenSSL libzip Boost nlohmann-json; do
  [ -s "$top/packaging/licenses/$notice.txt" ] || { echo "FAIL: no licence notice for $notice" >&2; exit 1; }
done
grep -q 'Apache License' "$top/packaging/licenses/OpenSSL.txt" &&
  grep -q 'Boost Software License' "$top/packaging/licenses/Boost.txt" &&
  grep -q 'Dieter Baron and Thomas Klausner' "$top/packaging/licenses/libzip.txt" ||
  { echo "FAIL: a licence notice lacks its licence" >&2; exit 1; }
# The page's font families (scripts/setup.d/20-fonts.sh), each under its OFL.
for family in fraunces inter-tight oswald; do
  grep -q 'SIL OPEN FONT LICENSE' "$top/assets/poster/OFL-$family.txt" ||
    { echo "FAIL: no OFL text for the $family font" >&2; exit 1; }
done
echo "licence notices: OpenSSL, libzip, Boost, nlohmann/json, three font families"
echo "Apple toolchain checks passed"
