#!/usr/bin/env bash
# Builds the two libraries the product links statically, OpenSSL and
# libzip, from the release tarballs pinned in scripts/deps.lock, into PREFIX
# (include/ and lib/ with libcrypto.a, libssl.a and libzip.a):
#
#   bash scripts/deps.sh PREFIX
#   bash scripts/deps.sh --mac aarch64|x86_64 PREFIX    (cross, from Linux)
#
# then configure the product with -DDORVEL_DEPS_PREFIX=PREFIX.
#
# On a Mac each library is built for arm64 and x86_64 at the app's
# deployment target (CMAKE_OSX_DEPLOYMENT_TARGET of CMakeLists.txt), so a
# universal app can link them and start on the oldest macOS it promises;
# the tarballs come from the projects' release addresses. On Linux they are
# built for this machine, and the tarballs are the .orig tarballs of
# Debian's source packages (the same bytes), fetched with apt through a
# private configuration: the machine's own apt setup is not touched.
#
# With --mac the libraries are cross-built on Linux for one Mac architecture
# at the deployment target with Zig's C/C++ driver (scripts/mac-cross), from
# the same pinned tarballs, for the Mac cross build of the test command
# (scripts/check-mac-cross.sh).
#
# Only what the product needs is built: OpenSSL without shared libraries,
# programs, tests, documentation, engines, loadable modules or the legacy
# provider; libzip without encryption and without the compressors beyond
# zlib (the system's). The result is cached outside the clone, under
# ${XDG_CACHE_HOME:-~/.cache}/dorvel-deps (DORVEL_DEPS_CACHE overrides),
# keyed by this script, the lock file, the platform and the deployment
# target: only the first run on a machine builds. PREFIX becomes a symbolic
# link to the cached build (or, when it is an existing folder, a copy).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
lock=$top/scripts/deps.lock
usage() { echo "usage: deps.sh [--mac aarch64|x86_64] PREFIX" >&2; exit 2; }
cross=
if [ "${1:-}" = --mac ]; then
  [ $# -eq 3 ] || usage
  cross=$2
  shift 2
fi
[ $# -eq 1 ] || usage
prefix=$1
start=$SECONDS
os=$(uname -s)
machine=$(uname -m)
host_os=$os
fail() { echo "deps.sh: $*" >&2; exit 1; }

target=$(sed -n 's/^set(CMAKE_OSX_DEPLOYMENT_TARGET "\([0-9.]*\)".*/\1/p' "$top/CMakeLists.txt")
[ -n "$target" ] || fail "no CMAKE_OSX_DEPLOYMENT_TARGET in CMakeLists.txt"

sha256() {
  if command -v sha256sum >/dev/null 2>&1; then sha256sum "$1" | cut -d' ' -f1; else shasum -a 256 "$1" | cut -d' ' -f1; fi
}
if [ "$os" = Darwin ]; then jobs=$(sysctl -n hw.ncpu); else jobs=$(nproc); fi
if [ -n "$cross" ]; then
  [ "$os" = Linux ] || fail "--mac cross-builds on Linux; a Mac builds both architectures without it"
  case $cross in aarch64|x86_64) ;; *) usage ;; esac
  os=Darwin-cross
  machine=$cross
fi

# name version sha256 upstream-url debian-source debian-version debian-suite
pins=$(sed 's/#.*//' "$lock" | awk 'NF == 7')
pin() { awk -v n="$1" -v f="$2" '$1 == n { print $f }' <<<"$pins"; }
for name in openssl libzip; do [ -n "$(pin "$name" 2)" ] || fail "$name is not pinned in $lock"; done

cache=${DORVEL_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/dorvel-deps}
# The pins themselves, not the lock file's comments, go into the key.
toolchain_inputs() {
  [ -z "$cross" ] || cat "$top/scripts/mac-cross/toolchain.sh" "$top/scripts/zig/package-lock.json"
}
key=$( { cat "$0"; echo "$pins"; echo "$os $machine $target"; toolchain_inputs; } | { sha256sum 2>/dev/null || shasum -a 256; } | cut -c1-16)
out=$cache/$os-$machine-$key
mkdir -p "$cache/src"

# Puts PREFIX in place and ends the script.
finish() {
  if [ -d "$prefix" ] && [ ! -L "$prefix" ]; then
    cp -R "$out/." "$prefix/"
  else
    ln -sfn "$out" "$prefix"
  fi
  echo "deps: $prefix -> $out ($((SECONDS - start)) s)"
  exit 0
}
[ -e "$out/.complete" ] && finish

# One build at a time per cache entry (the test command and a developer may
# start one together); the second waits and then finds it done.
if command -v flock >/dev/null 2>&1; then
  exec 9>"$out.lock"
  flock 9
  [ -e "$out/.complete" ] && finish
fi

# The Debian mirror this machine's apt uses (a copy of Debian's archive may
# stand in for deb.debian.org).
debian_mirror() {
  local m
  m=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources 2>/dev/null |
      grep -v '^[[:space:]]*#' | grep -oE 'https?://[^[:space:]]+/debian/?' | grep -v -- '-security' | head -1 || true)
  echo "${m:-http://deb.debian.org/debian}"
}

# The source packages' tarballs through a private apt configuration: its own
# source list, state and cache under the dependency cache.
fetch_debian() { # name file
  local apt=$cache/apt mirror suite opts dir
  mirror=$(debian_mirror)
  mkdir -p "$apt/state/lists/partial" "$apt/cache/archives/partial"
  : >"$apt/state/status"
  for suite in $(awk '{ print $7 }' <<<"$pins" | sort -u); do
    echo "deb-src $mirror $suite main"
  done >"$apt/sources.list"
  opts=(-q -o "Dir::Etc::SourceList=$apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
        -o "Dir::State=$apt/state" -o "Dir::State::status=$apt/state/status" -o "Dir::Cache=$apt/cache"
        -o "APT::Sandbox::User=$(id -un)")
  if [ ! -e "$apt/updated" ] || ! cmp -s "$apt/sources.list" "$apt/updated"; then
    apt-get "${opts[@]}" update >"$apt/update.log" 2>&1 || { cat "$apt/update.log" >&2; fail "apt-get update failed"; }
    cp "$apt/sources.list" "$apt/updated"
  fi
  dir=$(mktemp -d "$cache/src/apt.XXXXXX")
  (cd "$dir" && apt-get "${opts[@]}" source --download-only "$(pin "$1" 5)=$(pin "$1" 6)") >"$apt/source.log" 2>&1 ||
    { cat "$apt/source.log" >&2; rm -rf "$dir"; fail "apt-get source $1 failed"; }
  local orig
  orig=$(ls "$dir"/*.orig.tar.* 2>/dev/null | grep -v '\.asc$' | head -1 || true)
  [ -n "$orig" ] || fail "no .orig tarball in Debian's source package $(pin "$1" 5)"
  mv "$orig" "$2"
  rm -rf "$dir"
}

# The pinned tarball of `name`, fetched once and checked every time, in
# $tarball. (No command substitution around these steps: a failure inside
# one would not end the script.)
tarball() { # name
  local name=$1 url file sum
  url=$(pin "$name" 4)
  file=$cache/src/$name-$(pin "$name" 2).tar.${url##*.tar.}
  # One fetch at a time per cache (the two Mac architectures are built side
  # by side and share the tarballs and the private apt state); the second
  # finds the tarball there when the first is done.
  if command -v flock >/dev/null 2>&1; then
    exec 8>"$cache/src/.fetch.lock"
    flock 8
  fi
  if [ ! -s "$file" ] || [ "$(sha256 "$file")" != "$(pin "$name" 3)" ]; then
    rm -f "$file"
    if [ "$host_os" = Linux ] && command -v apt-get >/dev/null 2>&1; then
      fetch_debian "$name" "$file"
    else
      curl -fsSL --retry 3 -o "$file.part" "$url" || fail "download of $url failed"
      mv "$file.part" "$file"
    fi
  fi
  exec 8>&-
  sum=$(sha256 "$file")
  [ "$sum" = "$(pin "$name" 3)" ] || { rm -f "$file"; fail "$name: SHA-256 $sum, pinned $(pin "$name" 3)"; }
  tarball=$file
}

work=$(mktemp -d "$cache/work.XXXXXX")
trap 'rm -rf "$work"' EXIT
rm -rf "$out"
mkdir -p "$out"

# The pinned source of `name`, unpacked into $work/<name>.
unpack() { # name
  tarball "$1"
  mkdir -p "$work/$1"
  tar -xf "$tarball" -C "$work/$1" --strip-components=1
}

# OpenSSL into `dest` for one Configure target.
openssl_build() { # src build dest configure-target [extra flags]
  local src=$1 b=$2 dest=$3
  shift 3
  mkdir -p "$b"
  (cd "$b" &&
    nice "$src/Configure" "$@" no-shared no-module no-tests no-docs no-apps no-legacy no-engine no-dso \
      --prefix="$dest" --libdir=lib --openssldir=/var/empty >configure.log 2>&1 &&
    nice make -j"$jobs" build_libs >make.log 2>&1 &&
    make install_dev >install.log 2>&1) ||
    { tail -n 40 "$b"/*.log >&2; fail "OpenSSL build failed ($*)"; }
}

echo "== OpenSSL $(pin openssl 2)"
unpack openssl
ossl=$work/openssl
if [ -n "$cross" ]; then
  bash "$top/scripts/mac-cross/toolchain.sh" "$cross" "$work/toolchain" >/dev/null
  if [ "$cross" = aarch64 ]; then ossl_target=darwin64-arm64-cc; else ossl_target=darwin64-x86_64-cc; fi
  CC="$work/toolchain/cc" AR=/usr/bin/llvm-ar-16 RANLIB=/usr/bin/llvm-ranlib-16 \
    openssl_build "$ossl" "$work/openssl-build" "$out" "$ossl_target"
elif [ "$os" = Darwin ]; then
  export MACOSX_DEPLOYMENT_TARGET=$target
  for arch in arm64 x86_64; do
    openssl_build "$ossl" "$work/openssl-$arch" "$work/openssl-$arch-prefix" "darwin64-$arch-cc" "-mmacosx-version-min=$target"
  done
  # The two builds' headers must agree for one set to serve both slices.
  diff -r "$work/openssl-arm64-prefix/include" "$work/openssl-x86_64-prefix/include" >/dev/null ||
    fail "OpenSSL's arm64 and x86_64 headers differ"
  mkdir -p "$out/lib"
  cp -R "$work/openssl-arm64-prefix/include" "$out/"
  for lib in libcrypto.a libssl.a; do
    lipo -create "$work/openssl-arm64-prefix/lib/$lib" "$work/openssl-x86_64-prefix/lib/$lib" -output "$out/lib/$lib"
  done
else
  openssl_build "$ossl" "$work/openssl-build" "$out"
fi

echo "== libzip $(pin libzip 2)"
unpack libzip
zsrc=$work/libzip
zargs=(-DCMAKE_BUILD_TYPE=Release "-DCMAKE_INSTALL_PREFIX=$out" -DCMAKE_INSTALL_LIBDIR=lib
       -DBUILD_SHARED_LIBS=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=ON
       -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF
       -DENABLE_WINDOWS_CRYPTO=OFF -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF
       -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
       # Its CMakeLists.txt asks for CMake 3.0, which CMake 4 no longer accepts.
       -DCMAKE_POLICY_VERSION_MINIMUM=3.5 -Wno-dev)
command -v ninja >/dev/null 2>&1 && zargs+=(-G Ninja)
if [ -n "$cross" ]; then
  # Only zlib's headers: a static libzip links nothing itself.
  zargs+=("-DCMAKE_TOOLCHAIN_FILE=$work/toolchain/toolchain.cmake"
          "-DZLIB_INCLUDE_DIR=$work/toolchain/sdk/usr/include" "-DZLIB_LIBRARY=$work/toolchain/sdk/usr/lib/libz.tbd")
elif [ "$os" = Darwin ]; then
  # zlib from the SDK, never from Homebrew or MacPorts.
  # CMake 4 no longer picks an SDK by itself.
  zargs+=("-DCMAKE_OSX_ARCHITECTURES=arm64;x86_64" "-DCMAKE_OSX_DEPLOYMENT_TARGET=$target" -DCMAKE_OSX_SYSROOT=macosx
          "-DCMAKE_IGNORE_PREFIX_PATH=/opt/homebrew;/usr/local;/opt/local")
fi
(nice cmake -S "$zsrc" -B "$work/libzip-build" "${zargs[@]}" >"$work/libzip.log" 2>&1 &&
  nice cmake --build "$work/libzip-build" -j "$jobs" >>"$work/libzip.log" 2>&1 &&
  cmake --install "$work/libzip-build" >>"$work/libzip.log" 2>&1) ||
  { tail -n 40 "$work/libzip.log" >&2; fail "libzip build failed"; }

for lib in libcrypto.a libssl.a libzip.a; do
  [ -s "$out/lib/$lib" ] || fail "$lib missing after the build"
  if [ "$os" = Darwin ]; then
    for arch in arm64 x86_64; do
      lipo "$out/lib/$lib" -verify_arch "$arch" || fail "$lib lacks $arch"
    done
  fi
done
awk '{ print $1, $2, $3 }' <<<"$pins" >"$out/pins.txt"
touch "$out/.complete"
echo "deps built in $((SECONDS - start)) s"
finish
