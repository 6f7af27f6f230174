#!/usr/bin/env bash
# Builds the macOS release on a Mac: "Dorvel TV Kurulum.app", one universal
# executable (arm64 and x86_64) that loads only macOS's own libraries, signed,
# in a disk image; notarized and stapled when credentials are given. Then it
# checks the image as a user gets it.
#
#   bash scripts/release-macos.sh [BUILD-DIR]        (default build-release)
#
# Environment:
#   DORVEL_CODESIGN_IDENTITY  "Developer ID Application: NAME (TEAMID)";
#                             empty: ad-hoc signature (runs on this Mac only,
#                             Gatekeeper rejects it elsewhere)
#   Notarization, one of (needs the identity):
#     NOTARY_PROFILE                                a notarytool keychain
#                                                   profile (store-credentials)
#     NOTARY_APPLE_ID, NOTARY_TEAM_ID, NOTARY_PASSWORD   Apple ID, team and
#                                                   app-specific password
#     NOTARY_KEY, NOTARY_KEY_ID, NOTARY_ISSUER      App Store Connect API key
#   DORVEL_DEPS_PREFIX        where scripts/deps.sh puts the static OpenSSL
#                             and libzip (default build-deps-prefix; the
#                             build itself is cached per machine)
#   DORVEL_ASSET_DIR          folder with the real package and CA certificate
#
# OpenSSL and libzip are built from pinned sources at the deployment target
# for both architectures (scripts/deps.sh) and linked statically; libcurl
# and zlib come from the SDK. Nothing from Homebrew ends up in the app.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$top/build-release}
identity=${DORVEL_CODESIGN_IDENTITY:-}
app_name="Dorvel TV Kurulum"

[ "$(uname -s)" = Darwin ] || { echo "release-macos.sh runs on macOS" >&2; exit 2; }
fail() { echo "FAIL: $*" >&2; exit 1; }

notary=()
if [ -n "${NOTARY_PROFILE:-}" ]; then
  notary=(--keychain-profile "$NOTARY_PROFILE")
elif [ -n "${NOTARY_APPLE_ID:-}" ] && [ -n "${NOTARY_TEAM_ID:-}" ] && [ -n "${NOTARY_PASSWORD:-}" ]; then
  notary=(--apple-id "$NOTARY_APPLE_ID" --team-id "$NOTARY_TEAM_ID" --password "$NOTARY_PASSWORD")
elif [ -n "${NOTARY_KEY:-}" ] && [ -n "${NOTARY_KEY_ID:-}" ] && [ -n "${NOTARY_ISSUER:-}" ]; then
  notary=(--key "$NOTARY_KEY" --key-id "$NOTARY_KEY_ID" --issuer "$NOTARY_ISSUER")
fi
if [ ${#notary[@]} -gt 0 ] && [ -z "$identity" ]; then
  fail "notarization needs a Developer ID signature: set DORVEL_CODESIGN_IDENTITY"
fi

echo "== build ($dir)"
deps=${DORVEL_DEPS_PREFIX:-$top/build-deps-prefix}
bash "$top/scripts/deps.sh" "$deps"
args=(-S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release
      -DDORVEL_BUILD_TESTS=OFF -DDORVEL_BUILD_BENCH=OFF
      "-DDORVEL_CODESIGN_IDENTITY=$identity" "-DDORVEL_DEPS_PREFIX=$deps")
[ -n "${DORVEL_ASSET_DIR:-}" ] && args+=("-DDORVEL_ASSET_DIR=$DORVEL_ASSET_DIR")
cmake "${args[@]}"
cmake --build "$dir"
target=$(sed -n 's/^CMAKE_OSX_DEPLOYMENT_TARGET:[A-Z]*=//p' "$dir/CMakeCache.txt")

# cpack installs into its staging folder, which runs the bundle step
# (packaging/macos/bundle.cmake: refuse any library outside macOS, sign),
# and makes the disk image from it.
echo "== bundle, sign, disk image"
rm -f "$dir"/dorvel-tv-kurulum-*.dmg
(cd "$dir" && cpack -G DragNDrop)
dmg=$(ls "$dir"/dorvel-tv-kurulum-*.dmg)
if [ -n "$identity" ]; then
  codesign --force --sign "$identity" --timestamp "$dmg"
fi

notarized=0
if [ ${#notary[@]} -gt 0 ]; then
  echo "== notarization"
  # --wait returns when Apple has decided; the decision is in the answer,
  # not in the exit status.
  xcrun notarytool submit "$dmg" "${notary[@]}" --wait --output-format plist >"$dir/notary.plist"
  status=$(plutil -extract status raw -o - "$dir/notary.plist")
  id=$(plutil -extract id raw -o - "$dir/notary.plist")
  if [ "$status" != Accepted ]; then
    xcrun notarytool log "$id" "${notary[@]}" || true
    fail "notarization: $status"
  fi
  xcrun stapler staple "$dmg"
  xcrun stapler validate "$dmg"
  notarized=1
fi

echo "== checks of the disk image"
mnt=$(mktemp -d)
hdiutil attach -nobrowse -readonly -mountpoint "$mnt" "$dmg" >/dev/null
trap 'hdiutil detach "$mnt" >/dev/null 2>&1 || true; rmdir "$mnt" 2>/dev/null || true' EXIT
app="$mnt/$app_name.app"
[ -d "$app" ] || fail "no $app_name.app in the image"
[ -L "$mnt/Applications" ] || fail "no Applications link in the image"

codesign --verify --deep --strict --verbose=2 "$app"
if [ -n "$identity" ]; then
  info=$(codesign --display --verbose=4 "$app" 2>&1)
  grep -q 'flags=.*runtime' <<<"$info" || fail "the app lacks the hardened runtime"
  grep -q '^Timestamp=' <<<"$info" || fail "the app's signature has no secure timestamp"
  codesign --verify --strict --verbose=2 "$dmg"
fi

# Every Mach-O file of the bundle: loads nothing outside the bundle and the
# system, carries a valid signature, and runs on the deployment target.
older_or_equal() { # a b: version a <= version b
  awk -v a="$1" -v b="$2" 'BEGIN {
    n = split(a, x, "."); m = split(b, y, "."); k = n > m ? n : m
    for (i = 1; i <= k; i++) { if (x[i] + 0 < y[i] + 0) exit 0; if (x[i] + 0 > y[i] + 0) exit 1 }
    exit 0 }'
}
count=0
while IFS= read -r -d '' f; do
  file -b "$f" | grep -q 'Mach-O' || continue
  count=$((count + 1))
  own=$(otool -D "$f" | sed -n '2p')
  while read -r ref; do
    [ "$ref" = "$own" ] && continue
    case "$ref" in
      /usr/lib/* | /System/* | @executable_path/* | @loader_path/* | @rpath/*) ;;
      *) fail "${f#"$mnt"/} loads $ref" ;;
    esac
  done < <(otool -L "$f" | sed -n 's/^[[:space:]]\{1,\}\(.*\) (compatibility.*/\1/p' | sort -u)
  codesign --verify --strict "$f" || fail "${f#"$mnt"/}: signature invalid"
  while read -r minos; do
    older_or_equal "$minos" "$target" || fail "${f#"$mnt"/} needs macOS $minos, the app promises $target"
  done < <(otool -l "$f" | awk '$1=="minos" || ($1=="version" && prev ~ /LC_VERSION_MIN_MACOSX/) {print $2} {if ($1=="cmd") prev=$2}')
done < <(find "$app/Contents" -type f -print0)
[ "$count" -ge 1 ] || fail "no Mach-O file in the app"
[ ! -e "$app/Contents/Frameworks" ] || fail "the app has a Frameworks folder"
plist_min=$(plutil -extract LSMinimumSystemVersion raw -o - "$app/Contents/Info.plist")
[ "$plist_min" = "$target" ] || fail "LSMinimumSystemVersion $plist_min, deployment target $target"

if [ "$notarized" = 1 ]; then
  spctl --assess --type execute --verbose=4 "$app"
  spctl --assess --type open --context context:primary-signature --verbose=4 "$dmg"
else
  # Without notarization Gatekeeper rejects the app on other Macs; shown
  # for the record.
  spctl --assess --type execute --verbose=4 "$app" || echo "(not notarized: Gatekeeper rejects it)"
fi
echo "release image: $dmg ($count Mach-O files, macOS $target or later)"
