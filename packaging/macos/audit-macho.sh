#!/usr/bin/env bash
# Audit of every Mach-O file of an app bundle, run before the bundle is
# signed, so that a library that cannot work on a user's Mac stops the
# release first instead of last. For each file and each of its slices:
#   - every library it loads (LC_LOAD_DYLIB, LC_LOAD_WEAK_DYLIB,
#     LC_REEXPORT_DYLIB, LC_LOAD_UPWARD_DYLIB, LC_LAZY_LOAD_DYLIB) and every
#     run path (LC_RPATH) lies in /usr/lib or /System, or, through
#     @executable_path, @loader_path or @rpath, inside the bundle, where the
#     library must exist; a user's Mac has nothing else (no Homebrew);
#   - its minimum macOS (LC_BUILD_VERSION minos, or LC_VERSION_MIN_MACOSX) is
#     at most the deployment target: a newer one makes dyld refuse it;
#   - it holds exactly the expected architectures, so that one image serves
#     Apple silicon and Intel Macs.
# Every fault is printed (file, slice, what is wrong); the exit status is 1
# when there is any.
#
#   audit-macho.sh --min 13.3 --archs "arm64 x86_64" "Dorvel TV Kurulum.app"
#
# The same script runs on a Mac with Apple's otool and lipo and on Linux with
# LLVM's (llvm-otool-16, llvm-lipo-16): the first of them on PATH is used;
# DORVEL_OTOOL and DORVEL_LIPO name others. Written for the bash 3.2 of
# macOS and the awk of both.
set -euo pipefail

usage() { echo "usage: audit-macho.sh --min VERSION --archs \"ARCH...\" APP" >&2; exit 2; }
min="" archs=""
while [ $# -gt 1 ]; do
  case $1 in
    --min) min=$2; shift 2 ;;
    --archs) archs=$2; shift 2 ;;
    *) usage ;;
  esac
done
[ $# -eq 1 ] && [ -n "$min" ] && [ -n "$archs" ] || usage
[ -d "$1/Contents" ] || { echo "audit: $1 is not an app bundle" >&2; exit 2; }
app=$(cd "$1" && pwd)

first_on_path() {
  local t
  for t in "$@"; do
    if command -v "$t" >/dev/null 2>&1; then command -v "$t"; return 0; fi
  done
  echo "audit: none of $* on PATH" >&2
  return 1
}
otool=${DORVEL_OTOOL:-$(first_on_path otool llvm-otool-16 llvm-otool)}
lipo=${DORVEL_LIPO:-$(first_on_path lipo llvm-lipo-16 llvm-lipo)}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
faults=0
fault() { echo "audit: $*" >&2; faults=$((faults + 1)); }

# Version a <= version b, numerically by component (13.3 <= 13.10).
not_newer() {
  awk -v a="$1" -v b="$2" 'BEGIN {
    n = split(a, x, "."); m = split(b, y, "."); k = n > m ? n : m
    for (i = 1; i <= k; i++) { if (x[i] + 0 < y[i] + 0) exit 0; if (x[i] + 0 > y[i] + 0) exit 1 }
    exit 0 }'
}

# A path with . and .. removed, without following links: whether it stays in
# the bundle is a question about the path as dyld composes it.
normalize() {
  local IFS=/ part out=""
  for part in $1; do
    case $part in
      "" | .) ;;
      ..) out=${out%/*} ;;
      *) out="$out/$part" ;;
    esac
  done
  echo "${out:-/}"
}

# The four magic numbers of a thin Mach-O file (both byte orders, 32 and 64
# bit) and the two of a universal one.
kind_of() {
  case $(od -An -tx1 -N4 "$1" | tr -d ' \n') in
    feedface | feedfacf | cefaedfe | cffaedfe) echo thin ;;
    cafebabe | cafebabf) echo fat ;;
    *) echo other ;;
  esac
}

# One slice's load commands as tab-separated lines: "load CMD PATH",
# "rpath PATH", "minos VERSION".
load_commands() {
  "$otool" -l "$1" | awk '
    $1 == "cmd" { cmd = $2; next }
    $1 == "name" && cmd ~ /^LC_(LOAD_DYLIB|LOAD_WEAK_DYLIB|REEXPORT_DYLIB|LOAD_UPWARD_DYLIB|LAZY_LOAD_DYLIB)$/ {
      sub(/^[ \t]*name /, ""); sub(/ \(offset [0-9]+\)$/, ""); print "load\t" cmd "\t" $0; next }
    $1 == "path" && cmd == "LC_RPATH" {
      sub(/^[ \t]*path /, ""); sub(/ \(offset [0-9]+\)$/, ""); print "rpath\t" $0; next }
    $1 == "minos" && cmd == "LC_BUILD_VERSION" { print "minos\t" $2; next }
    $1 == "version" && cmd == "LC_VERSION_MIN_MACOSX" { print "minos\t" $2; next }'
}

exe_dir="$app/Contents/MacOS"
# A path as dyld expands @executable_path and @loader_path for `file`;
# anything else unchanged.
expand() { # path file
  case $1 in
    @executable_path/*) normalize "$exe_dir/${1#@executable_path/}" ;;
    @loader_path/*) normalize "$(dirname "$2")/${1#@loader_path/}" ;;
    *) echo "$1" ;;
  esac
}
inside() { case $1 in "$app"/*) return 0 ;; *) return 1 ;; esac; }
system() { case $1 in /usr/lib/* | /System/*) return 0 ;; *) return 1 ;; esac; }

# The run paths of the main executable also serve the libraries it loads.
main_rpaths=""

audit_slice() { # slice-file display-name file
  local slice=$1 name=$2 file=$3 kind cmd path target found minos_seen=0 rpaths=""
  load_commands "$slice" >"$work/cmds"
  while IFS=$'\t' read -r kind cmd path; do
    [ "$kind" = rpath ] || continue
    path=$cmd
    target=$(expand "$path" "$file")
    if system "$target"; then :
    elif inside "$target"; then rpaths="$rpaths$target"$'\n'
    else fault "$name: run path (LC_RPATH) $path lies outside the bundle and /usr/lib, /System"
    fi
  done <"$work/cmds"
  while IFS=$'\t' read -r kind cmd path; do
    case $kind in
      minos)
        minos_seen=1
        not_newer "$cmd" "$min" ||
          fault "$name: needs macOS $cmd, newer than the deployment target $min" ;;
      load)
        case $path in
          @rpath/*)
            found=0
            while IFS= read -r target; do
              [ -n "$target" ] && [ -e "$target/${path#@rpath/}" ] && found=1
            done <<EOF
$rpaths$main_rpaths
EOF
            [ "$found" = 1 ] ||
              fault "$name: $cmd $path is not in the bundle on any of its run paths" ;;
          *)
            target=$(expand "$path" "$file")
            if system "$target"; then :
            elif ! inside "$target"; then
              fault "$name: $cmd $path lies outside the bundle and /usr/lib, /System"
            elif [ ! -e "$target" ]; then
              fault "$name: $cmd $path is not in the bundle"
            fi ;;
        esac ;;
    esac
  done <"$work/cmds"
  [ "$minos_seen" = 1 ] || fault "$name: records no minimum macOS (LC_BUILD_VERSION or LC_VERSION_MIN_MACOSX)"
  [ "$file" != "$main_exe" ] || main_rpaths=$rpaths
}

want=$(printf '%s\n' $archs | sort -u | tr '\n' ' ')
audit_file() { # file
  local file=$1 name=${1#"$app"/} have arch kind
  kind=$(kind_of "$file")
  have=$("$lipo" -archs "$file" | tr ' ' '\n' | grep -v '^$' | sort -u | tr '\n' ' ')
  [ "$have" = "$want" ] || fault "$name: holds the architectures ${have% }, expected ${want% }"
  if [ "$kind" = thin ]; then
    audit_slice "$file" "$name (${have% })" "$file"
    return
  fi
  # A universal file, one slice at a time: LLVM's otool shows only one slice
  # of a universal file whatever -arch asks for.
  for arch in $have; do
    "$lipo" -thin "$arch" "$file" -output "$work/slice"
    audit_slice "$work/slice" "$name ($arch)" "$file"
  done
}

main_exe="$exe_dir/$(basename "$app" .app)"
count=0
if [ ! -f "$main_exe" ] || [ "$(kind_of "$main_exe")" = other ]; then
  fault "${main_exe#"$app"/}: the app's executable is missing or not a Mach-O file"
else
  # The executable first: its run paths are searched for the libraries too.
  audit_file "$main_exe"
  count=1
fi
while IFS= read -r -d '' f; do
  [ "$f" = "$main_exe" ] && continue
  [ -L "$f" ] && continue
  [ "$(kind_of "$f")" = other ] && continue
  audit_file "$f"
  count=$((count + 1))
done < <(find "$app/Contents" -type f -print0 | sort -z)

if [ "$faults" -gt 0 ]; then
  echo "audit: $faults fault(s) in $count Mach-O file(s) of $app" >&2
  exit 1
fi
echo "audit: $count Mach-O file(s), each ${want% }, macOS $min or older, loading only the bundle and the system"
