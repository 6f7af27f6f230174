#!/usr/bin/env bash
# Installs, builds and runs the whole test suite: the normal build (Release,
# as packagers build, with warnings as errors) and its suites, the Linux
# package installed into a minimal Debian 12, the product with OpenSSL and
# libzip built from pinned sources and linked statically (scripts/deps.sh,
# as the Mac release links them), the stand-ins for Apple's
# toolchain (clang + libc++, Mach-O assets, Info.plist), the Mac executable
# cross-built for arm64 and x86_64 macOS and joined into the universal app
# (scripts/check-mac-cross.sh), the unit and
# integration suites again under AddressSanitizer + UBSan and under
# ThreadSanitizer, and every fuzz target for a bounded time.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/setup-debian.sh
# As root the scan, sweep and lookup tests can make the network namespaces
# they run in; here a test that could not is a failure, not a skip.
if [ "$(id -u)" = 0 ]; then export DORVEL_REQUIRE_NAMESPACES=1; fi
# The minimal Debian root of the package check comes over the network: it
# is made while the build and the suites use the processors.
mkdir -p "$top/build-pkgroot"
bash scripts/check-package.sh --root-only >"$top/build-pkgroot/root.log" 2>&1 &
root_job=$!
# So is the Mac app, cross-built (its libraries and Zig's libc++ only once
# per machine, cached outside the clone), at a lower priority than the
# build and the suites; the audit comes after the Apple stand-ins.
mkdir -p "$top/build-mac-cross"
nice bash scripts/check-mac-cross.sh >"$top/build-mac-cross/build.log" 2>&1 &
mac_job=$!
BUILD_TYPE=Release bash scripts/build.sh "$top/build" -DDORVEL_WERROR=ON
ctest --test-dir "$top/build" --output-on-failure --timeout 600 -LE macos-cross
echo "==== Linux package in a minimal Debian 12"
wait "$root_job" || { cat "$top/build-pkgroot/root.log"; exit 1; }
bash scripts/check-package.sh "$top/build"
echo "==== OpenSSL and libzip static from pinned sources (scripts/deps.sh)"
bash scripts/check-deps.sh "$top/build"
echo "==== Apple toolchain stand-ins: clang 16 + libc++, Mach-O assets, Info.plist"
bash scripts/check-apple.sh
echo "==== macOS cross build: the universal executable and app, audited"
wait "$mac_job" || { cat "$top/build-mac-cross/build.log"; exit 1; }
tail -n 1 "$top/build-mac-cross/build.log"
DORVEL_REQUIRE_MAC_CROSS=1 ctest --test-dir "$top/build" -L macos-cross --output-on-failure
echo "==== AddressSanitizer + UndefinedBehaviorSanitizer"
bash scripts/sanitize.sh address,undefined
echo "==== ThreadSanitizer"
bash scripts/sanitize.sh thread
echo "==== fuzz targets"
bash scripts/fuzz.sh
