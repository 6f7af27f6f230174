#!/usr/bin/env bash
# Fonts of the wizard page. The npm font packages (SIL Open Font License,
# exact versions pinned in scripts/art/package-lock.json) ship per-script WOFF2
# pieces; make-fonts.py merges the Latin and Latin Extended pieces of each
# weight into one TrueType file with the Turkish letters. The licence of each
# family is copied beside the fonts. Nothing is done when the fonts are
# already built from the same lock file and script.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
art=$top/scripts/art
out=$top/assets/poster
stamp=$out/.fonts-stamp
fonts="poster_fraunces_46.ttf poster_inter_500.ttf poster_inter_800.ttf poster_oswald.ttf"

# macOS 13 and 14 have shasum, not sha256sum.
sha256() { if command -v sha256sum >/dev/null 2>&1; then sha256sum; else shasum -a 256; fi; }
want=$(cat "$art/package-lock.json" "$art/make-fonts.py" | sha256 | cut -d' ' -f1)
ready=1
for f in $fonts; do [ -s "$out/$f" ] || ready=0; done
if [ "$ready" = 1 ] && [ "$(cat "$stamp" 2>/dev/null)" = "$want" ]; then
  echo "fonts up to date"
  exit 0
fi

(cd "$art" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
/usr/bin/python3 "$art/make-fonts.py" "$art/node_modules/@fontsource" "$out"
for family in fraunces inter-tight oswald; do
  cp "$art/node_modules/@fontsource/$family/LICENSE" "$out/OFL-$family.txt"
done
echo "$want" > "$stamp"
