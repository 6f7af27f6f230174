#!/usr/bin/env bash
# Builds the macOS release on a Mac: "Dorvel TV Kurulum.app", one universal
# executable (arm64 and x86_64) that loads only macOS's own libraries, signed,
# in a disk image; notarized and stapled when credentials are given. Then it
# checks the image as a user gets it. Before anything is signed, the bundle
# step audits every Mach-O file (packaging/macos/audit-macho.sh: load
# commands, minimum macOS, architectures).
#
#   bash scripts/release-macos.sh [BUILD-DIR]        (default build-release)
#
# Environment:
#   DORVEL_CODESIGN_IDENTITY  "Developer ID Application: NAME (TEAMID)";
#                             empty: ad-hoc signature (runs on this Mac only,
#                             Gatekeeper rejects it elsewhere)
#   Notarization (needs the identity), credentials never on a command line:
#     DORVEL_NOTARY_PROFILE     a notarytool keychain profile, made once with
#                               `xcrun notarytool store-credentials NAME`
#     or DORVEL_NOTARY_KEY, DORVEL_NOTARY_KEY_ID, DORVEL_NOTARY_ISSUER
#                               an App Store Connect API key: the .p8 file's
#                               path, its key id and the issuer id
#     DORVEL_NOTARY_TIMEOUT     longest wait for Apple's answer (default 1h)
#   DORVEL_DEPS_PREFIX        where scripts/deps.sh puts the static OpenSSL
#                             and libzip (default build-deps-prefix; the
#                             build itself is cached per machine)
#   DORVEL_ASSET_DIR          folder with the real package and CA certificate;
#                             with an identity the build refuses the
#                             repository's stand-ins (scripts/release-check.sh)
#
# OpenSSL and libzip are built from pinned sources at the deployment target
# for both architectures (scripts/deps.sh) and linked statically; libcurl
# and zlib come from the SDK. Nothing from Homebrew ends up in the app.
#
# The image is named for what it is (packaging/macos/release-lib.sh):
# Dorvel-TV-Kurulum-VERSION-universal.dmg only when notarized; otherwise the
# name ends in -NOT-NOTARIZED or -UNSIGNED-adhoc.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$top/build-release}
identity=${DORVEL_CODESIGN_IDENTITY:-}
app_name="Dorvel TV Kurulum"
# Every Mach-O file of a release serves Apple silicon and Intel Macs.
release_archs="arm64 x86_64"
. "$top/packaging/macos/release-lib.sh"

[ "$(uname -s)" = Darwin ] || { echo "release-macos.sh runs on macOS" >&2; exit 2; }
fail() { echo "FAIL: $*" >&2; exit 1; }

# Notary credentials: a keychain profile, or an API key file. An Apple ID
# password would stand on notarytool's command line, visible to `ps`.
for old in NOTARY_PASSWORD NOTARY_APPLE_ID NOTARY_PROFILE NOTARY_KEY; do
  [ -z "${!old:-}" ] ||
    fail "$old is not used: give DORVEL_NOTARY_PROFILE (xcrun notarytool store-credentials) or DORVEL_NOTARY_KEY, _KEY_ID, _ISSUER"
done
notary=()
if [ -n "${DORVEL_NOTARY_PROFILE:-}" ]; then
  notary=(--keychain-profile "$DORVEL_NOTARY_PROFILE")
elif [ -n "${DORVEL_NOTARY_KEY:-}${DORVEL_NOTARY_KEY_ID:-}${DORVEL_NOTARY_ISSUER:-}" ]; then
  [ -f "${DORVEL_NOTARY_KEY:-}" ] && [ -n "${DORVEL_NOTARY_KEY_ID:-}" ] && [ -n "${DORVEL_NOTARY_ISSUER:-}" ] ||
    fail "an API key needs DORVEL_NOTARY_KEY (the .p8 file), DORVEL_NOTARY_KEY_ID and DORVEL_NOTARY_ISSUER"
  notary=(--key "$DORVEL_NOTARY_KEY" --key-id "$DORVEL_NOTARY_KEY_ID" --issuer "$DORVEL_NOTARY_ISSUER")
fi
notary_timeout=${DORVEL_NOTARY_TIMEOUT:-1h}
team=""
if [ -n "$identity" ]; then
  team=$(dorvel_team_of_identity "$identity")
  [ -n "$team" ] || fail "DORVEL_CODESIGN_IDENTITY is not \"Developer ID Application: NAME (TEAMID)\": $identity"
fi
if [ ${#notary[@]} -gt 0 ] && [ -z "$identity" ]; then
  fail "notarization needs a Developer ID signature: set DORVEL_CODESIGN_IDENTITY"
fi

# ---- release assets: an image for other people never carries the
# stand-in package and CA (packaging/macos/release-lib.sh).
dorvel_release_assets "$identity" "${DORVEL_ASSET_DIR:-$top/assets}" || exit 1
# ---- end of release assets

echo "== build ($dir)"
deps=${DORVEL_DEPS_PREFIX:-$top/build-deps-prefix}
bash "$top/scripts/deps.sh" "$deps"
# CMake 4 no longer picks an SDK by itself.
args=(-S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_OSX_SYSROOT=macosx
      -DDORVEL_BUILD_TESTS=OFF -DDORVEL_BUILD_BENCH=OFF
      "-DDORVEL_CODESIGN_IDENTITY=$identity" "-DDORVEL_DEPS_PREFIX=$deps")
[ -n "${DORVEL_ASSET_DIR:-}" ] && args+=("-DDORVEL_ASSET_DIR=$DORVEL_ASSET_DIR")
# An image for other people: the build checks the assets again, with a trial
# re-sign of the package by the product's own re-signer.
[ -n "$identity" ] && args+=(-DDORVEL_RELEASE=ON)
cmake "${args[@]}"
cmake --build "$dir"
target=$(sed -n 's/^CMAKE_OSX_DEPLOYMENT_TARGET:[A-Z]*=//p' "$dir/CMakeCache.txt")

# cpack installs into its staging folder, which runs the bundle step
# (packaging/macos/bundle.cmake: refuse any library outside macOS, audit
# every Mach-O file, sign), and makes the disk image from it.
echo "== bundle, audit, sign, disk image"
rm -f "$dir"/dorvel-tv-kurulum-*.dmg "$dir"/Dorvel-TV-Kurulum-*.dmg
(cd "$dir" && dorvel_retry_busy cpack -G DragNDrop)
dmg=$(ls "$dir"/dorvel-tv-kurulum-*.dmg)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$dir/CMakeCache.txt")
if [ -n "$identity" ]; then
  codesign --force --sign "$identity" --timestamp "$dmg"
fi

# Sends FILE to Apple and waits for the decision. --wait returns when Apple
# has decided or the time is up; the decision is in the answer, not in the
# exit status. Apple's log of the submission is kept as LOG, whatever the
# answer (it lists warnings too).
notarize() {
  local file=$1 log=$2 submit_rc=0 status id
  rm -f "$dir/notary.plist" "$log"
  xcrun notarytool submit "$file" "${notary[@]}" --wait --timeout "$notary_timeout" \
    --output-format plist >"$dir/notary.plist" || submit_rc=$?
  status=$(plutil -extract status raw -o - "$dir/notary.plist" 2>/dev/null || echo "no answer")
  id=$(plutil -extract id raw -o - "$dir/notary.plist" 2>/dev/null || true)
  if [ -n "$id" ]; then
    xcrun notarytool log "$id" "${notary[@]}" "$log" ||
      echo "(Apple's log of $id is not available yet: xcrun notarytool log $id …)"
  fi
  if [ "$status" != Accepted ]; then
    fail "notarization: $status (notarytool status $submit_rc; submission ${id:-unknown}; log: $log)"
  fi
}

notarized=0
if [ ${#notary[@]} -gt 0 ]; then
  echo "== notarization (waiting at most $notary_timeout)"
  notarize "$dmg" "$dir/notary-log.json"
  # Apple's decision on the image also covers the app inside it. The app gets
  # its own ticket stapled, so that a copy dragged out of the image opens
  # offline too: the image is opened writable for that, closed again, signed
  # and sent once more (its contents, and so its signature, changed).
  echo "== ticket stapled to the app inside the image"
  rw="$dir/stapling.dmg"
  rm -f "$rw"
  dorvel_retry_busy hdiutil convert "$dmg" -format UDRW -o "$rw" >/dev/null
  rwmnt=$(mktemp -d)
  dorvel_retry_busy hdiutil attach -nobrowse -mountpoint "$rwmnt" "$rw" >/dev/null
  xcrun stapler staple "$rwmnt/$app_name.app"
  xcrun stapler validate "$rwmnt/$app_name.app"
  dorvel_retry_busy hdiutil detach "$rwmnt" >/dev/null
  rmdir "$rwmnt"
  rm -f "$dmg"
  dorvel_retry_busy hdiutil convert "$rw" -format UDZO -imagekey zlib-level=9 -o "$dmg" >/dev/null
  rm -f "$rw"
  codesign --force --sign "$identity" --timestamp "$dmg"
  echo "== notarization of the final image (waiting at most $notary_timeout)"
  notarize "$dmg" "$dir/notary-log-image.json"
  xcrun stapler staple "$dmg"
  xcrun stapler validate "$dmg"
  notarized=1
fi

if [ "$notarized" = 1 ]; then signing=notarized
elif [ -n "$identity" ]; then signing=developer-id
else signing=adhoc
fi

echo "== checks of the disk image"
mnt=$(mktemp -d)
dorvel_retry_busy hdiutil attach -nobrowse -readonly -mountpoint "$mnt" "$dmg" >/dev/null
trap 'hdiutil detach "$mnt" >/dev/null 2>&1 || true; rmdir "$mnt" 2>/dev/null || true' EXIT
app="$mnt/$app_name.app"
[ -d "$app" ] || fail "no $app_name.app in the image"
[ -L "$mnt/Applications" ] || fail "no Applications link in the image"

codesign --verify --deep --strict --verbose=2 "$app"
if [ -n "$identity" ]; then
  codesign --verify --strict --verbose=2 "$dmg"
fi

# The app as a user gets it: the same audit as before signing, now for the
# architectures of a release; then every Mach-O file's signature, and with
# a Developer ID every architecture's hardened runtime, secure timestamp,
# authority and team.
bash "$top/packaging/macos/audit-macho.sh" --min "$target" --archs "$release_archs" "$app"
archs=$(lipo -archs "$app/Contents/MacOS/$app_name")
count=0
while IFS= read -r -d '' f; do
  case $(od -An -tx1 -N4 "$f" | tr -d ' \n') in
    feedface | feedfacf | cefaedfe | cffaedfe | cafebabe | cafebabf) ;;
    *) continue ;;
  esac
  count=$((count + 1))
  codesign --verify --strict "$f" || fail "${f#"$mnt"/}: signature invalid"
  [ -n "$identity" ] || continue
  for arch in $(lipo -archs "$f"); do
    if ! faults=$(codesign --display --verbose=3 --arch "$arch" "$f" 2>&1 | dorvel_signature_faults "$team"); then
      fail "${f#"$mnt"/} ($arch): $(printf '%s' "$faults" | tr '\n' ';')"
    fi
  done
done < <(find "$app/Contents" -type f -print0)
[ ! -e "$app/Contents/Frameworks" ] || fail "the app has a Frameworks folder"
plist_min=$(plutil -extract LSMinimumSystemVersion raw -o - "$app/Contents/Info.plist")
[ "$plist_min" = "$target" ] || fail "LSMinimumSystemVersion $plist_min, deployment target $target"

if [ "$notarized" = 1 ]; then
  xcrun stapler validate "$app"
  spctl --assess --type execute --verbose=4 "$app"
  spctl --assess --type open --context context:primary-signature --verbose=4 "$dmg"
else
  # Without notarization Gatekeeper rejects the app on other Macs; shown
  # for the record.
  spctl --assess --type execute --verbose=4 "$app" || echo "(not notarized: Gatekeeper rejects it)"
fi
dorvel_retry_busy hdiutil detach "$mnt" >/dev/null
rmdir "$mnt"
trap - EXIT
named="$dir/$(dorvel_image_name "$version" "$archs" "$signing")"
mv "$dmg" "$named"
echo "release image: $named ($count Mach-O files, $archs, macOS $target or later, $signing)"
