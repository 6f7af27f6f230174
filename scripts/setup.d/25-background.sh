#!/usr/bin/env bash
# The page's background picture is ours and committed; this only redraws it
# when it is missing (scripts/art/make-background.py, then cwebp).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
out=$top/assets/poster/poster_levha_arka.webp
if [ -s "$out" ]; then
  echo "background present"
  exit 0
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
/usr/bin/python3 "$top/scripts/art/make-background.py" "$tmp/levha.png"
cwebp -quiet -q 90 -m 6 "$tmp/levha.png" -o "$tmp/levha.webp"
mv "$tmp/levha.webp" "$out"
