#!/usr/bin/env bash
# The bundle step (bundle.cmake) on real Mach-O files, on Linux: clang 16 and
# lld link a small app against two "Homebrew" libraries (one depends on the
# other, both reached through symbolic links like Homebrew's opt/ folders,
# read-only like Homebrew's files) and a stand-in libSystem under /usr/lib;
# LLVM's otool and install_name_tool stand in for Apple's, and a recording
# stand-in for codesign. Cases:
#   - Developer ID: both libraries copied into Contents/Frameworks, every
#     reference rewritten into the bundle, /usr/lib left alone, libraries
#     signed before the app, all with the hardened runtime and a timestamp;
#   - no identity: the same with an ad-hoc signature and no runtime flags;
#   - the app is not what the Mach-O audit expects: nothing is signed;
#   - a library that is gone: the step fails and names it.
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
"${cc[@]}" m.c opt/a/liba.2.dylib sys/libSystem.B.dylib -o App -Wl,-e,_main -Wl,-headerpad_max_install_names
chmod 444 cellar/*/*/*.dylib
printf '#!/bin/sh\necho "$*" >>"%s/codesign.log"\n' "$w" >codesign
chmod +x codesign

bundle() { # identity [architectures]
  rm -rf App.app codesign.log
  mkdir -p App.app/Contents/MacOS
  cp App App.app/Contents/MacOS/App
  cmake -DDORVEL_APP="$w/App.app" -DDORVEL_SIGN_IDENTITY="$1" \
    -DDORVEL_DEPLOYMENT_TARGET=13.3 -DDORVEL_ARCHITECTURES="${2:-arm64}" \
    -DDORVEL_otool="$llvm/llvm-otool" -DDORVEL_install_name_tool="$llvm/llvm-install-name-tool" \
    -DDORVEL_codesign="$w/codesign" -DCMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM=macos+macho \
    -DCMAKE_GET_RUNTIME_DEPENDENCIES_TOOL=otool -DCMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND="$llvm/llvm-otool" \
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
fw='@executable_path/../Frameworks'
want "files" "App.app/Contents/Frameworks/liba.2.dylib
App.app/Contents/Frameworks/libb.1.dylib
App.app/Contents/MacOS/App" "$(find App.app -type f | sort)"
want "executable" "$fw/liba.2.dylib
/usr/lib/libSystem.B.dylib" "$(refs App.app/Contents/MacOS/App)"
want "liba" "$fw/liba.2.dylib
$fw/libb.1.dylib
/usr/lib/libSystem.B.dylib" "$(refs App.app/Contents/Frameworks/liba.2.dylib)"
want "libb" "$fw/libb.1.dylib
/usr/lib/libSystem.B.dylib" "$(refs App.app/Contents/Frameworks/libb.1.dylib)"
cmp -s App.app/Contents/Frameworks/libb.1.dylib cellar/b/1.0/libb.1.dylib &&
  fail "libb was copied but not rewritten"
sign="--force --sign Developer ID Application: Dorvel (TEAM123) --options runtime --timestamp"
want "codesign calls" "$sign $w/App.app/Contents/Frameworks/liba.2.dylib
$sign $w/App.app/Contents/Frameworks/libb.1.dylib
$sign $w/App.app
--verify --strict --verbose=2 $w/App.app" "$(cat codesign.log)"

bundle "" || { cat bundle.log; fail "ad-hoc bundle step failed"; }
want "ad-hoc codesign calls" "--force --sign - $w/App.app/Contents/Frameworks/liba.2.dylib
--force --sign - $w/App.app/Contents/Frameworks/libb.1.dylib
--force --sign - $w/App.app
--verify --strict --verbose=2 $w/App.app" "$(cat codesign.log)"

# The Mach-O audit runs before any signature: an arm64-only app where a
# universal one is expected is not signed.
if bundle "" "arm64;x86_64"; then fail "the step passed an arm64-only app as universal"; fi
grep -q 'holds the architectures arm64, expected arm64 x86_64' bundle.log ||
  fail "the audit's failure is not reported: $(cat bundle.log)"
[ ! -e codesign.log ] || fail "signed although the audit failed"

rm cellar/b/1.0/libb.1.dylib
if bundle ""; then fail "the step passed with libb missing"; fi
grep -q 'libb.1.dylib' bundle.log || fail "the failure does not name libb: $(cat bundle.log)"
[ ! -e codesign.log ] || fail "signed although a library is missing"
echo "bundle step: libraries copied, rewritten, audited and signed inside-out; a failed audit or a missing library stops it"
