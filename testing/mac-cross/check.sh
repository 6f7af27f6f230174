#!/usr/bin/env bash
# check.sh APP STUBS-DIR MIN-MACOS
set -euo pipefail
app=$1 stubs=$2 min=$3
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
if [ ! -d "$app" ]; then
  echo "no $app: bash scripts/check-mac-cross.sh builds it"
  [ -n "${DORVEL_REQUIRE_MAC_CROSS:-}" ] && exit 1
  exit 77
fi
failed=0
fail() { echo "FAIL: $*"; failed=1; }
name=$(basename "$app" .app)
exe=$app/Contents/MacOS/$name

echo "== audit-macho.sh"
DORVEL_OTOOL=llvm-otool-16 DORVEL_LIPO=llvm-lipo-16 \
  bash "$top/packaging/macos/audit-macho.sh" --min "$min" --archs "arm64 x86_64" "$app" || fail "the Mach-O audit"

# Libraries and minimum macOS of each slice, exactly.
want_libs=$'/usr/lib/libSystem.B.dylib\n/usr/lib/libcurl.4.dylib\n/usr/lib/libz.1.dylib'
for arch in arm64 x86_64; do
  cmds=$(llvm-otool-16 -arch "$arch" -l "$exe")
  libs=$(awk '$1 == "cmd" { cmd = $2 } cmd ~ /^LC_(LOAD|LOAD_WEAK|REEXPORT|LAZY_LOAD|LOAD_UPWARD)_DYLIB$/ && $1 == "name" { print $2 }' <<<"$cmds" | sort)
  [ "$libs" = "$want_libs" ] || fail "$arch loads"$'\n'"$libs"$'\n'"instead of"$'\n'"$want_libs"
  minos=$(awk '$1 == "cmd" { cmd = $2 } cmd == "LC_BUILD_VERSION" && $1 == "minos" { print $2 }' <<<"$cmds")
  [ "$minos" = "$min" ] || fail "$arch: minos '$minos', not $min"
  echo "$arch: minos $minos, $(tr '\n' ' ' <<<"$libs")"
done

# Each stub lists exactly the symbols the executable takes from that
# library: a stale entry would hide that the real library lacks nothing.
stub_symbols() { sed -n '/symbols:/,/\]/p' "$1" | grep -oE '\b_[A-Za-z0-9_]+' | sort -u; }
used_symbols() { # arch library-short-name
  llvm-nm-16 -m -u --arch="$1" "$exe" | awk -v lib="$2)" '$(NF-1) == "(from" && $NF == lib { print $(NF-2) }' | sort -u
}
compare() { # arch short-name stub-file
  local used listed
  used=$(used_symbols "$1" "$2")
  listed=$(stub_symbols "$3")
  [ -n "$used" ] || { echo "$1 takes nothing from $2"; return 1; }
  if [ "$used" != "$listed" ]; then
    echo "$1: $(basename "$3") and the symbols taken from $2 differ (< stub, > executable):"
    diff <(echo "$listed") <(echo "$used") | grep '^[<>]' || true
    return 1
  fi
}
for arch in arm64 x86_64; do
  compare "$arch" libcurl "$stubs/libcurl.tbd" || fail "libcurl stub"
  compare "$arch" libz "$stubs/libz.tbd" || fail "zlib stub"
done
# The comparison itself notices a stale entry.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
sed 's/symbols: *\[/&  _curl_easy_pause,/' "$stubs/libcurl.tbd" >"$tmp/libcurl.tbd"
if compare arm64 libcurl "$tmp/libcurl.tbd" >/dev/null; then fail "a stub with an unused symbol passed"; fi

echo "== bundle"
plist=$app/Contents/Info.plist
grep -q "<string>$name</string>" "$plist" || fail "Info.plist does not name the executable $name"
[ -s "$app/Contents/Resources/AppIcon.icns" ] || fail "no AppIcon.icns"
for n in OpenSSL libzip Boost nlohmann-json OFL-fraunces OFL-inter-tight OFL-oswald; do
  [ -s "$app/Contents/Resources/Licenses/$n.txt" ] || fail "no licence notice $n.txt"
done
[ ! -e "$app/Contents/Frameworks" ] || fail "the app has a Frameworks folder"
[ "$failed" = 0 ] && echo "macOS cross app: OK"
exit "$failed"
