#!/usr/bin/env bash
# The bundle step (bundle.cmake) on real Mach-O files, on Linux: clang 16 and
# lld link a small app against a stand-in libSystem under /usr/lib, and a
# second one also against a "Homebrew" library (reached through a symbolic
# link like Homebrew's opt/ folders, depending on a second one); LLVM's otool
# stands in for Apple's, and a recording stand-in for codesign. Cases:
#   - Developer ID: the app signed with the hardened runtime and a
#     timestamp, then verified; no Frameworks folder;
#   - no identity: the same with an ad-hoc signature and no runtime flags;
#   - the app that loads the Homebrew library: the step fails before
#     signing and names the library.
#   - the app is not what the Mach-O audit expects: nothing is signed.
#   bundle_test.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
llvm=/usr/lib/llvm-16/bin
w=$(mktemp -d)
trap 'rm -rf "$w"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cc=("$llvm/clang" -target arm64-apple-macos13.3 -fuse-ld=lld -nostdlib)
cd "$w"
mkdir -p sys cellar/a/2.0 cellar/b/1.0 opt
echo 'void stub(void) __asm__("dyld_stub_binder"); void stub(void) {}' >s.c
echo 'int b(void) { return 41; }' >b.c
echo 'int b(void); int a(void) { return b() + 1; }' >a.c
echo 'int a(void); int main(void) { return a(); }' >m.c
"${cc[@]}" -dynamiclib s.c -o sys/libSystem.B.dylib -Wl,-install_name,/usr/lib/libSystem.B.dylib
ln -s ../cellar/b/1.0 opt/b
ln -s ../cellar/a/2.0 opt/a
"${cc[@]}" -dynamiclib b.c sys/libSystem.B.dylib -o cellar/b/1.0/libb.1.dylib -Wl,-install_name,"$w/opt/b/libb.1.dylib"
"${cc[@]}" -dynamiclib a.c opt/b/libb.1.dylib sys/libSystem.B.dylib -o cellar/a/2.0/liba.2.dylib \
  -Wl,-install_name,"$w/opt/a/liba.2.dylib"
echo 'int main(void) { return 0; }' >own.c
"${cc[@]}" own.c sys/libSystem.B.dylib -o App -Wl,-e,_main
"${cc[@]}" m.c opt/a/liba.2.dylib sys/libSystem.B.dylib -o BrewApp -Wl,-e,_main
chmod 444 cellar/*/*/*.dylib
printf '#!/bin/sh\necho "$*" >>"%s/codesign.log"\n' "$w" >codesign
chmod +x codesign

bundle() { # identity [executable [architectures]]
  rm -rf App.app codesign.log
  mkdir -p App.app/Contents/MacOS
  cp "${2:-App}" App.app/Contents/MacOS/App
  cmake -DDORVEL_APP="$w/App.app" -DDORVEL_SIGN_IDENTITY="$1" \
    -DDORVEL_DEPLOYMENT_TARGET=13.3 -DDORVEL_ARCHITECTURES="${3:-arm64}" \
    -DDORVEL_otool="$llvm/llvm-otool" -DDORVEL_codesign="$w/codesign" \
    -P "$here/bundle.cmake" >bundle.log 2>&1
}
refs() { "$llvm/llvm-otool" -L "$1" | tail -n +2 | sed 's/^[[:space:]]*//; s/ (compatibility.*//'; }
want() { # name, expected text, actual text
  [ "$2" = "$3" ] || fail "$1: want
$2
have
$3"
}

bundle "Developer ID Application: Dorvel (TEAM123)" || { cat bundle.log; fail "bundle step failed"; }
want "files" "App.app/Contents/MacOS/App" "$(find App.app -type f | sort)"
[ ! -e App.app/Contents/Frameworks ] || fail "a Frameworks folder was made"
want "executable" "/usr/lib/libSystem.B.dylib" "$(refs App.app/Contents/MacOS/App)"
cmp -s App.app/Contents/MacOS/App App || fail "the executable was changed"
sign="--force --sign Developer ID Application: Dorvel (TEAM123) --options runtime --timestamp"
want "codesign calls" "$sign $w/App.app
--verify --strict --verbose=2 $w/App.app" "$(cat codesign.log)"

bundle "" || { cat bundle.log; fail "ad-hoc bundle step failed"; }
want "ad-hoc codesign calls" "--force --sign - $w/App.app
--verify --strict --verbose=2 $w/App.app" "$(cat codesign.log)"

if bundle "" BrewApp; then fail "the step passed with a Homebrew library"; fi
grep -q "$w/opt/a/liba.2.dylib" bundle.log || fail "the failure does not name liba: $(cat bundle.log)"
grep -q 'scripts/deps.sh' bundle.log || fail "the failure does not say how to link statically: $(cat bundle.log)"
[ ! -e codesign.log ] || fail "signed although a library outside macOS is loaded"
[ ! -e App.app/Contents/Frameworks ] || fail "a Frameworks folder was made"
# The Mach-O audit runs before any signature: an arm64-only app where a
# universal one is expected is not signed.
if bundle "" App "arm64;x86_64"; then fail "the step passed an arm64-only app as universal"; fi
grep -q 'holds the architectures arm64, expected arm64 x86_64' bundle.log ||
  fail "the audit's failure is not reported: $(cat bundle.log)"
[ ! -e codesign.log ] || fail "signed although the audit failed"
echo "bundle step: a system-only app signed (Developer ID and ad-hoc); a library outside macOS or a failed Mach-O audit stops it"
