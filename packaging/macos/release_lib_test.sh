#!/usr/bin/env bash
# The text-reading and naming functions of the macOS release script
# (release-lib.sh), on recorded `codesign --display --verbose=3` outputs
# (testdata/codesign) and as tables.
#   release_lib_test.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
w=$(mktemp -d)
trap 'rm -rf "$w"' EXIT
# The awk programs run with macOS's awk (the original BWK awk) where it is
# installed, as they do on a Mac.
if command -v original-awk >/dev/null 2>&1; then
  mkdir -p "$w/bin"
  ln -s "$(command -v original-awk)" "$w/bin/awk"
  PATH=$w/bin:$PATH
fi
. "$here/release-lib.sh"
failed=0
ran=0
check() { # name want have
  ran=$((ran + 1))
  if [ "$2" != "$3" ]; then
    printf 'FAIL %s:\nwant: %s\nhave: %s\n' "$1" "$2" "$3" >&2
    failed=$((failed + 1))
  fi
}

# fixture | expected team | expected faults (";" between lines), empty: none
while IFS='|' read -r fixture team want; do
  [ -n "$fixture" ] || continue
  status=0
  have=$(dorvel_signature_faults "$team" <"$here/testdata/codesign/$fixture.txt") || status=$?
  have=$(printf '%s' "$have" | tr '\n' ';')
  check "$fixture: faults" "$want" "$have"
  check "$fixture: status" "$([ -n "$want" ] && echo 1 || echo 0)" "$status"
done <<'TABLE'
developer-id|A1B2C3D4E5|
library-developer-id|A1B2C3D4E5|
no-runtime|A1B2C3D4E5|no hardened runtime (CodeDirectory flags lack 0x10000)
library-no-runtime|A1B2C3D4E5|no hardened runtime (CodeDirectory flags lack 0x10000)
no-timestamp|A1B2C3D4E5|no secure timestamp
adhoc|A1B2C3D4E5|ad-hoc signature, not a Developer ID one;no hardened runtime (CodeDirectory flags lack 0x10000);no secure timestamp;no signing authority;TeamIdentifier not set, not A1B2C3D4E5
apple-development|A1B2C3D4E5|signed by "Apple Development: dev@dorvel.example (Z9Y8X7W6V5)", not a Developer ID Application identity;issuer "Apple Worldwide Developer Relations Certification Authority", not the Developer ID Certification Authority
other-team|A1B2C3D4E5|signed by "Developer ID Application: Dorvel Yazilim (Q1W2E3R4T5)", not team A1B2C3D4E5;TeamIdentifier Q1W2E3R4T5, not A1B2C3D4E5
TABLE
status=0
have=$(printf '' | dorvel_signature_faults A1B2C3D4E5) || status=$?
check "unsigned: faults" "no code signature" "$have"
check "unsigned: status" 1 "$status"

# identity | team
while IFS='|' read -r identity want; do
  check "team of \"$identity\"" "$want" "$(dorvel_team_of_identity "$identity")"
done <<'TABLE'
Developer ID Application: Dorvel Yazilim (A1B2C3D4E5)|A1B2C3D4E5
Developer ID Application: Dorvel (Istanbul) (A1B2C3D4E5)|A1B2C3D4E5
Apple Development: dev@dorvel.example (Z9Y8X7W6V5)|
Developer ID Application: Dorvel|
|
TABLE

# version | architectures | signing | image name
while IFS='|' read -r version archs signing want; do
  check "image name $archs $signing" "$want" "$(dorvel_image_name "$version" "$archs" "$signing")"
done <<'TABLE'
1.0.0|arm64 x86_64|notarized|Dorvel-TV-Kurulum-1.0.0-universal.dmg
1.0.0|x86_64 arm64|notarized|Dorvel-TV-Kurulum-1.0.0-universal.dmg
1.0.0|arm64 x86_64|developer-id|Dorvel-TV-Kurulum-1.0.0-universal-NOT-NOTARIZED.dmg
1.0.0|arm64 x86_64|adhoc|Dorvel-TV-Kurulum-1.0.0-universal-UNSIGNED-adhoc.dmg
1.0.0|arm64|adhoc|Dorvel-TV-Kurulum-1.0.0-arm64-UNSIGNED-adhoc.dmg
1.2.3|x86_64|notarized|Dorvel-TV-Kurulum-1.2.3-x86_64.dmg
TABLE

# A command that fails BUSY times with "Resource busy", then as FINAL says:
# how often it ran and the status the retry returns.
fake_tool() { # busy final
  local calls
  calls=$(cat "$w/calls")
  echo $((calls + 1)) >"$w/calls"
  if [ "$calls" -lt "$1" ]; then echo "hdiutil: create failed - Resource busy"; return 1; fi
  case $2 in
    ok) echo "created: $w/x.dmg" ;;
    other) echo "hdiutil: create failed - No space left on device"; return 1 ;;
  esac
}
# busy tries | final | calls | status
while IFS='|' read -r busy final want_calls want_status; do
  echo 0 >"$w/calls"
  status=0
  DORVEL_BUSY_TRIES=4 DORVEL_BUSY_PAUSE=0 dorvel_retry_busy fake_tool "$busy" "$final" >"$w/out" 2>&1 || status=$?
  check "retry: busy $busy then $final: runs" "$want_calls" "$(cat "$w/calls")"
  check "retry: busy $busy then $final: status" "$want_status" "$status"
done <<'TABLE'
0|ok|1|0
2|ok|3|0
3|ok|4|0
4|ok|4|1
0|other|1|1
1|other|2|1
TABLE
grep -q 'No space left on device' "$w/out" || check "retry: the last failure's output is shown" shown missing

echo "release script functions: $((ran - failed)) passed, $failed failed"
[ "$failed" = 0 ]
