#!/usr/bin/env bash
# The Mac executable, compiled and linked on Linux: dorvel-tv-kurulum built
# for arm64 and x86_64 macOS at the deployment target with Zig's C/C++
# driver (scripts/mac-cross/toolchain.sh), warnings as errors, the same
# sources and #if defined(__APPLE__) paths a Mac compiles, OpenSSL and
# libzip cross-built by `scripts/deps.sh --mac` from the pinned tarballs,
# libcurl and zlib linked through the text stubs of macOS's own libraries
# (packaging/macos/stubs). The two are joined by llvm-lipo-16 into one
# universal executable, the app is assembled as packaging/macos/bundle.cmake
# lays it out (Info.plist, icon, licence notices; no signature) in
# build-mac-cross/app, and the ctest label `macos-cross` of TEST-BUILD (a
# normal build of this tree) audits it.
#
# Configure runs with only what a Mac without Homebrew has: pkg-config and
# sha256sum are hidden from PATH.
#
#   check-mac-cross.sh [TEST-BUILD]   without TEST-BUILD only builds the app
#                                     (scripts/test.sh builds it while its
#                                     suites run, then runs the label)
#   check-mac-cross.sh --prepare      only the slow part, cached per machine:
#                                     the libraries and Zig's libc++
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out=$top/build-mac-cross
start=$SECONDS
prepare=0
if [ "${1:-}" = --prepare ]; then prepare=1; shift; fi
ref=${1:-}
archs="aarch64 x86_64"
mkdir -p "$out"

# A PATH like that of a Mac without Homebrew as far as the build can tell:
# every program of this one except pkg-config and the GNU coreutils that
# macOS 13 does not ship (sha*sum but shasum, md5sum, b2sum, timeout,
# stdbuf, tac, setsid, numfmt). nproc stays: deps.sh asks it only off a
# Mac (sysctl on one).
bare=$out/bare-path
rm -rf "$bare"
mkdir -p "$bare"
IFS=: read -ra dirs <<<"$PATH"
for d in "${dirs[@]}"; do
  [ -d "$d" ] || continue
  for f in "$d"/*; do
    n=${f##*/}
    case $n in
      pkg-config|pkgconf|*-pkg-config|sha1sum|sha224sum|sha256sum|sha384sum|sha512sum|md5sum|b2sum) continue ;;
      timeout|stdbuf|tac|setsid|numfmt) continue ;;
    esac
    if [ -x "$f" ] && [ ! -e "$bare/$n" ]; then ln -s "$f" "$bare/$n"; fi
  done
done
bare_run() { env PATH="$bare" "$@"; }

# The fonts step as a Mac runs it (it is done once; this reads its stamp).
bare_run bash "$top/scripts/setup.d/20-fonts.sh"
# One architecture's toolchain and libraries. The two architectures are
# made side by side (each library build uses every processor, deps.sh).
prepare_arch() { # arch
  local arch=$1 lib members x m
  bash "$top/scripts/mac-cross/toolchain.sh" "$arch" "$out/toolchain-$arch" >/dev/null
  # A copy of the cached build (deps.sh copies into an existing folder),
  # with the local absolute symbols that Zig's linker refuses moved
  # (scripts/mac-cross/local-abs.py): the libraries are otherwise the
  # cached ones, byte for byte.
  rm -rf "$out/deps-$arch"
  mkdir -p "$out/deps-$arch"
  bare_run bash "$top/scripts/deps.sh" --mac "$arch" "$out/deps-$arch"
  for lib in "$out/deps-$arch"/lib/*.a; do
    members=$(llvm-nm-16 -A "$lib" 2>/dev/null | awk '$(NF-1) == "a" { n = $1; sub(/:$/, "", n); sub(/^.*:/, "", n); print n }' | sort -u)
    [ -n "$members" ] || continue
    x=$(mktemp -d)
    for m in $members; do
      (cd "$x" && llvm-ar-16 x "$lib" "$m" && python3 "$top/scripts/mac-cross/local-abs.py" "$m" && llvm-ar-16 r "$lib" "$m")
    done
    rm -rf "$x"
  done
}
# Runs `step arch` for both architectures at once, each into its own log;
# a failure prints that log.
both() { # step
  local step=$1 arch pids=() failed=0 i=0
  for arch in $archs; do
    "$step" "$arch" >"$out/$step-$arch.log" 2>&1 &
    pids+=($!)
  done
  for arch in $archs; do
    if ! wait "${pids[$i]}"; then
      cat "$out/$step-$arch.log"
      echo "check-mac-cross: $step for $arch-macos failed" >&2
      failed=1
    fi
    i=$((i + 1))
  done
  [ "$failed" = 0 ] || exit 1
  cat "$out/$step-"*.log
}
both prepare_arch
if [ "$prepare" = 1 ]; then
  # Zig builds libc++ for each target once per machine, on first use.
  for arch in $archs; do
    printf '#include <string>\nint main() { return static_cast<int>(std::string("x").size()) - 1; }\n' >"$out/warm.cc"
    "$out/toolchain-$arch/c++" -std=c++2b -O2 "$out/warm.cc" -o "$out/warm-$arch"
  done
  echo "Mac cross build prepared in $((SECONDS - start)) s"
  exit 0
fi

export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$top}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
# The compilers are scripts written anew into each clone: ccache knows them
# by what makes them (the pinned Zig, the script that writes them and the
# deployment target in CMakeLists.txt) instead of by their mtime.
compilers=$( { cat "$top/scripts/zig/package-lock.json" "$top/scripts/mac-cross/toolchain.sh"
               grep '^set(CMAKE_OSX_DEPLOYMENT_TARGET' "$top/CMakeLists.txt"; } |
            { sha256sum 2>/dev/null || shasum -a 256; } | cut -c1-16)
export CCACHE_COMPILERCHECK="string:zig-macos-$compilers"
app_name="Dorvel TV Kurulum"
build_arch() { # arch
  local arch=$1 b=$out/$1
  mkdir -p "$b"
  bare_run cmake -S "$top" -B "$b" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDORVEL_WERROR=ON \
    -DDORVEL_BUILD_TESTS=OFF -DDORVEL_BUILD_BENCH=OFF \
    "-DCMAKE_TOOLCHAIN_FILE=$out/toolchain-$arch/toolchain.cmake" \
    "-DDORVEL_DEPS_PREFIX=$out/deps-$arch" >"$b/configure.log" 2>&1 ||
    { cat "$b/configure.log"; echo "check-mac-cross: configure for $arch-macos failed" >&2; return 1; }
  cmake --build "$b" -j "$(nproc)" --target dorvel-tv-kurulum dorvel-app-icon
}
both build_arch

# The universal app.
app=$out/app/$app_name.app
rm -rf "$out/app"
mkdir -p "$out/app"
cp -R "$out/aarch64/main/$app_name.app" "$app"
llvm-lipo-16 -create "$out/aarch64/main/$app_name.app/Contents/MacOS/$app_name" \
  "$out/x86_64/main/$app_name.app/Contents/MacOS/$app_name" -output "$app/Contents/MacOS/$app_name"
mkdir -p "$app/Contents/Resources/Licenses"
cp "$out/aarch64/packaging/AppIcon.icns" "$app/Contents/Resources/"
cp "$top"/packaging/licenses/*.txt "$top"/assets/poster/OFL-*.txt "$app/Contents/Resources/Licenses/"

echo "Mac cross build: $app ($((SECONDS - start)) s)"
if [ -n "$ref" ]; then
  DORVEL_REQUIRE_MAC_CROSS=1 ctest --test-dir "$ref" -L macos-cross --output-on-failure
fi
