#!/usr/bin/env bash
# The Mach-O audit (audit-macho.sh) on real Mach-O files, on Linux: clang 16
# and lld link a small app (an executable and one library in
# Contents/Frameworks, each universal at macOS 13.3 unless a case says
# otherwise) against a stand-in libSystem under /usr/lib; LLVM's otool and
# lipo stand in for Apple's. One table: each case changes one thing of the
# good app, and the audit must pass the good app and fail each broken one
# with a message naming the file and the fault.
# Sources are compiled once per architecture; each case links its own app.
#   audit_test.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
llvm=/usr/lib/llvm-16/bin
w=$(mktemp -d)
trap 'rm -rf "$w"' EXIT
cd "$w"
# The awk programs run with macOS's awk (the original BWK awk) where it is
# installed, as they do on a Mac.
if command -v original-awk >/dev/null 2>&1; then
  mkdir -p "$w/bin"
  ln -s "$(command -v original-awk)" "$w/bin/awk"
  PATH=$w/bin:$PATH
fi

echo 'void stub(void) __asm__("dyld_stub_binder"); void stub(void) {}' >s.c
echo 'int b(void) { return 41; }' >b.c
echo 'int b(void); int main(void) { return b() + 1; }' >m.c
echo 'int c(void) { return 0; }' >c.c
cc() { # arch version args...
  local arch=$1 version=$2
  shift 2
  "$llvm/clang" -target "$arch-apple-macos$version" -fuse-ld=lld -nostdlib "$@"
}
for arch in arm64 x86_64; do
  mkdir -p "$arch"
  for src in b m; do "$llvm/clang" -target "$arch-apple-macos13.3" -c $src.c -o "$arch/$src.o"; done
  cc "$arch" 13.3 -dynamiclib s.c -o "$arch/libSystem.B.dylib" -Wl,-install_name,/usr/lib/libSystem.B.dylib
  # What the executable links against; its install name is what it loads.
  cc "$arch" 13.3 -dynamiclib c.c "$arch/libSystem.B.dylib" -o "$arch/libcrypto.3.dylib" \
    -Wl,-install_name,/opt/homebrew/opt/openssl@3/lib/libcrypto.3.dylib
done

# libb for the given architectures and minimum macOS per architecture.
libb() { # out "arch:version ..." install-name
  local out=$1 slices=() spec
  for spec in $2; do
    cc "${spec%%:*}" "${spec#*:}" -dynamiclib "${spec%%:*}/b.o" "${spec%%:*}/libSystem.B.dylib" \
      -o "$out.${spec%%:*}" -Wl,-install_name,"$3" -Wl,-headerpad_max_install_names
    slices+=("$out.${spec%%:*}")
  done
  "$llvm/llvm-lipo" -create "${slices[@]}" -output "$out"
  rm -f "${slices[@]}"
}
# The executable for the given architectures, linked with extra arguments
# (relative to the architecture's folder: libraries, -Wl options).
exe() { # out "arch:version ..." lib-install-name extra...
  local out=$1 specs=$2 name=$3 slices=() spec arch
  shift 3
  for spec in $specs; do
    arch=${spec%%:*}
    libb "$arch/libb.link.dylib" "$spec" "$name"
    (cd "$arch" && cc "$arch" "${spec#*:}" m.o libb.link.dylib libSystem.B.dylib \
      -o "exe" -Wl,-e,_main "$@")
    mv "$arch/exe" "$out.$arch"
    slices+=("$out.$arch")
  done
  "$llvm/llvm-lipo" -create "${slices[@]}" -output "$out"
  rm -f "${slices[@]}"
}

both="arm64:13.3 x86_64:13.3"
fw=@executable_path/../Frameworks
# A bundle Test.app: exe specs and arguments, then libb's specs.
app() { # exe-specs lib-install-name libb-specs extra-link-args...
  local specs=$1 name=$2 lib=$3
  shift 3
  rm -rf Test.app
  mkdir -p Test.app/Contents/MacOS Test.app/Contents/Frameworks Test.app/Contents/Resources
  exe Test.app/Contents/MacOS/Test "$specs" "$name" "$@"
  libb Test.app/Contents/Frameworks/libb.dylib "$lib" "$name"
  echo 'not a Mach-O file' >Test.app/Contents/Resources/notes.txt
}

build_case() {
  case $1 in
    good) app "$both" @rpath/libb.dylib "$both" -Wl,-rpath,$fw ;;
    good-executable-path) app "$both" $fw/libb.dylib "$both" ;;
    good-loader-path) app "$both" @loader_path/../Frameworks/libb.dylib "$both" ;;
    # LC_VERSION_MIN_MACOSX (what the linker writes for macOS before 10.14).
    good-old-load-command) app "arm64:13.3 x86_64:10.13" $fw/libb.dylib "$both" ;;
    reference-outside) app "$both" $fw/libb.dylib "$both" libcrypto.3.dylib ;;
    weak-reference-outside) app "$both" $fw/libb.dylib "$both" -Wl,-weak_library,libcrypto.3.dylib ;;
    run-path-outside) app "$both" @rpath/libb.dylib "$both" -Wl,-rpath,$fw -Wl,-rpath,/opt/homebrew/lib ;;
    escapes-the-bundle) app "$both" @executable_path/../../../libb.dylib "$both" ;;
    missing-in-the-bundle) app "$both" $fw/libgone.dylib "$both" ;;
    rpath-finds-nothing) app "$both" @rpath/libb.dylib "$both" -Wl,-rpath,@executable_path/../lib ;;
    minimum-15) app "$both" $fw/libb.dylib "arm64:13.3 x86_64:15.0" ;;
    executable-minimum-15) app "arm64:15.0 x86_64:13.3" $fw/libb.dylib "$both" ;;
    old-load-command-too-new) app "x86_64:10.13" $fw/libb.dylib "x86_64:10.12" ;;
    missing-architecture) app "$both" $fw/libb.dylib "arm64:13.3" ;;
    executable-missing-architecture) app "x86_64:13.3" $fw/libb.dylib "$both" ;;
    *) echo "no such case $1" >&2; exit 2 ;;
  esac
}

# case | deployment target | architectures | expected: "pass" or the message
# (an extended regular expression) the audit must print
table="
good|13.3|arm64 x86_64|pass
good-executable-path|13.3|arm64 x86_64|pass
good-loader-path|13.3|arm64 x86_64|pass
good-old-load-command|13.3|arm64 x86_64|pass
reference-outside|13.3|arm64 x86_64|Contents/MacOS/Test \((arm64|x86_64)\): LC_LOAD_DYLIB /opt/homebrew/opt/openssl@3/lib/libcrypto.3.dylib lies outside the bundle
weak-reference-outside|13.3|arm64 x86_64|Contents/MacOS/Test \((arm64|x86_64)\): LC_LOAD_WEAK_DYLIB /opt/homebrew/opt/openssl@3/lib/libcrypto.3.dylib lies outside the bundle
run-path-outside|13.3|arm64 x86_64|Contents/MacOS/Test \((arm64|x86_64)\): run path \(LC_RPATH\) /opt/homebrew/lib lies outside the bundle
escapes-the-bundle|13.3|arm64 x86_64|Contents/MacOS/Test \((arm64|x86_64)\): LC_LOAD_DYLIB @executable_path/../../../libb.dylib lies outside the bundle
missing-in-the-bundle|13.3|arm64 x86_64|Contents/MacOS/Test \((arm64|x86_64)\): LC_LOAD_DYLIB @executable_path/../Frameworks/libgone.dylib is not in the bundle
rpath-finds-nothing|13.3|arm64 x86_64|Contents/MacOS/Test \((arm64|x86_64)\): LC_LOAD_DYLIB @rpath/libb.dylib is not in the bundle on any of its run paths
minimum-15|13.3|arm64 x86_64|Contents/Frameworks/libb.dylib \(x86_64\): needs macOS 15.0, newer than the deployment target 13.3
executable-minimum-15|13.3|arm64 x86_64|Contents/MacOS/Test \(arm64\): needs macOS 15.0, newer than the deployment target 13.3
old-load-command-too-new|10.12|x86_64|Contents/MacOS/Test \(x86_64\): needs macOS 10.13, newer than the deployment target 10.12
missing-architecture|13.3|arm64 x86_64|Contents/Frameworks/libb.dylib: holds the architectures arm64, expected arm64 x86_64
executable-missing-architecture|13.3|arm64 x86_64|Contents/MacOS/Test: holds the architectures x86_64, expected arm64 x86_64
"

failed=0
ran=0
while IFS='|' read -r name target archs expect; do
  [ -n "$name" ] || continue
  ran=$((ran + 1))
  build_case "$name" >build.log 2>&1 || { cat build.log; echo "FAIL $name: could not build the case" >&2; exit 1; }
  status=0
  bash "$here/audit-macho.sh" --min "$target" --archs "$archs" Test.app >out.log 2>&1 || status=$?
  if [ "$expect" = pass ]; then
    if [ "$status" != 0 ]; then
      echo "FAIL $name: the audit rejected a good app:" >&2; cat out.log >&2; failed=$((failed + 1))
    fi
  elif [ "$status" != 1 ]; then
    echo "FAIL $name: the audit ended with $status, want 1:" >&2; cat out.log >&2; failed=$((failed + 1))
  elif ! grep -Eq "^audit: $expect" out.log; then
    echo "FAIL $name: no line matching \"$expect\" in:" >&2; cat out.log >&2; failed=$((failed + 1))
  elif [ "$(grep -c '^audit: Contents/' out.log)" -gt 2 ]; then
    # One fault, seen at most once per slice: nothing else is reported.
    echo "FAIL $name: faults beyond the one made:" >&2; cat out.log >&2; failed=$((failed + 1))
  fi
done <<<"$table"
echo "Mach-O audit: $((ran - failed)) passed, $failed failed"
[ "$failed" = 0 ]
