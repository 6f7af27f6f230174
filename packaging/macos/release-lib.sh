# Functions of the macOS release script (scripts/release-macos.sh) that read
# text, make names and decide on the assets, kept apart from it so that they
# can be tested on any machine (release_lib_test.sh, release_check_test.sh).
# Sourced; bash 3.2 and the awk of macOS.

# The Team ID of a "Developer ID Application: NAME (TEAMID)" identity, or
# nothing.
dorvel_team_of_identity() { # identity
  printf '%s\n' "$1" | sed -n 's/^Developer ID Application: .* (\([A-Z0-9]\{10\}\))$/\1/p'
}

# Whether the image may be made from the assets in `asset-dir`. An image
# signed with a Developer ID is meant for other people: its assets must pass
# the release check (scripts/release-check.sh, which names each refused file
# on standard error). Ad-hoc and unsigned images, for this Mac only, build on
# the repository's stand-ins as they are.
dorvel_release_assets() { # identity asset-dir
  [ -n "$1" ] || return 0
  bash "$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/scripts/release-check.sh" "$2"
}

# The faults of one signature as `codesign --display --verbose=3` prints it
# (on standard error) for one architecture of one file, one line each; the
# status is 1 when there is any. What notarization and Gatekeeper need of
# every Mach-O file of a Developer ID release:
#   - the hardened runtime: bit 0x10000 of the CodeDirectory flags;
#   - a secure timestamp ("Timestamp=", not only the signer's "Signed Time=");
#   - the leaf authority "Developer ID Application: … (TEAM)", issued by
#     Apple's Developer ID CA, and TeamIdentifier=TEAM;
#   - no ad-hoc signature.
dorvel_signature_faults() { # team < codesign-output
  awk -v team="$1" '
    function hexdigit(c) { return index("0123456789abcdef", tolower(c)) - 1 }
    /^CodeDirectory / {
      cd = 1
      if (match($0, /flags=0x[0-9a-fA-F]+/)) {
        hex = substr($0, RSTART + 8, RLENGTH - 8)
        # 0x10000 is the low bit of the fifth hex digit from the right.
        if (length(hex) >= 5 && hexdigit(substr(hex, length(hex) - 4, 1)) % 2 == 1) runtime = 1
        if (hexdigit(substr(hex, length(hex), 1)) % 4 >= 2) adhoc = 1
      }
    }
    /^Signature=adhoc$/ { adhoc = 1 }
    /^Authority=/ { n++; auth[n] = substr($0, 11) }
    /^Timestamp=/ { stamp = 1 }
    /^TeamIdentifier=/ { have_team = substr($0, 16) }
    END {
      if (!cd) { print "no code signature"; exit 1 }
      if (adhoc) print "ad-hoc signature, not a Developer ID one"
      if (!runtime) print "no hardened runtime (CodeDirectory flags lack 0x10000)"
      if (!stamp) print "no secure timestamp"
      leaf = "Developer ID Application: "
      if (n == 0) print "no signing authority"
      else if (substr(auth[1], 1, length(leaf)) != leaf) print "signed by \"" auth[1] "\", not a Developer ID Application identity"
      else if (team != "" && auth[1] !~ ("\\(" team "\\)$")) print "signed by \"" auth[1] "\", not team " team
      if (n > 0 && auth[2] != "Developer ID Certification Authority") print "issuer \"" auth[2] "\", not the Developer ID Certification Authority"
      if (n > 0 && auth[n] != "Apple Root CA") print "chain ends at \"" auth[n] "\", not Apple Root CA"
      if (team != "" && have_team != team) print "TeamIdentifier " (have_team == "" ? "missing" : have_team) ", not " team
    }' | awk '{ print; bad = 1 } END { exit bad }'
}

# The disk image's file name: the version, the architectures ("universal"
# for arm64 and x86_64 together) and, unless it is a notarized Developer ID
# release, what it lacks, so that an image for testing cannot pass for one a
# user may be given.
dorvel_image_name() { # version "archs" signing: notarized | developer-id | adhoc
  local arch
  case $(printf '%s\n' $2 | sort -u | tr '\n' ' ') in
    "arm64 x86_64 ") arch=universal ;;
    *) arch=$(printf '%s\n' $2 | sort -u | tr '\n' '-' | sed 's/-$//') ;;
  esac
  case $3 in
    notarized) echo "Dorvel-TV-Kurulum-$1-$arch.dmg" ;;
    developer-id) echo "Dorvel-TV-Kurulum-$1-$arch-NOT-NOTARIZED.dmg" ;;
    *) echo "Dorvel-TV-Kurulum-$1-$arch-UNSIGNED-adhoc.dmg" ;;
  esac
}

# Runs a command, and runs it again (up to DORVEL_BUSY_TRIES times in all,
# default 4, DORVEL_BUSY_PAUSE seconds apart, default 10) while it fails
# saying "Resource busy": hdiutil, also inside cpack's DragNDrop generator,
# meets a disk image that the system has not yet let go of now and then.
# Any other failure ends it at once with the command's status. The
# command's output is passed on.
dorvel_retry_busy() { # command…
  local tries=${DORVEL_BUSY_TRIES:-4} pause=${DORVEL_BUSY_PAUSE:-10} n=1 rc log
  log=$(mktemp)
  while :; do
    rc=0
    "$@" >"$log" 2>&1 || rc=$?
    cat "$log"
    if [ "$rc" = 0 ] || ! grep -q 'Resource busy' "$log" || [ "$n" -ge "$tries" ]; then
      rm -f "$log"
      return "$rc"
    fi
    echo "\"$1\" failed with \"Resource busy\" (try $n of $tries); trying again in $pause s" >&2
    n=$((n + 1))
    sleep "$pause"
  done
}
