#!/usr/bin/python3
"""Builds the four TrueType fonts of the wizard page.

The font packages ship each weight as per-script WOFF2 pieces. The page needs
Turkish (ç ğ ı İ ö ş ü live partly in "latin", partly in "latin-ext"), so the
two pieces of one weight are unpacked and merged into one TrueType file.
Usage: make-fonts.py <node_modules/@fontsource> <output folder>
"""
import os
import sys

from fontTools.merge import Merger, Options
from fontTools.ttLib import TTFont

# output file -> (package, file stem, weight)
FONTS = {
    "poster_fraunces_46.ttf": ("fraunces", "fraunces", 600),
    "poster_inter_500.ttf": ("inter-tight", "inter-tight", 500),
    "poster_inter_800.ttf": ("inter-tight", "inter-tight", 800),
    "poster_oswald.ttf": ("oswald", "oswald", 600),
}
TURKISH = "çğıİöşüÇĞÖŞÜâîû“”‘’›·—"


def unpack(src, dst):
    font = TTFont(src, recalcTimestamp=False)
    font.flavor = None
    font.save(dst)


def build(root, out_dir, name, pkg, stem, weight):
    files = os.path.join(root, pkg, "files")
    parts = []
    for subset in ("latin", "latin-ext"):
        src = os.path.join(files, "%s-%s-%d-normal.woff2" % (stem, subset, weight))
        tmp = os.path.join(out_dir, ".%s.%s.ttf" % (name, subset))
        unpack(src, tmp)
        parts.append(tmp)
    source_head = TTFont(parts[0])["head"]
    merged = Merger(options=Options(drop_tables=["vhea", "vmtx"])).merge(parts)
    for p in parts:
        os.remove(p)
    cmap = merged.getBestCmap()
    missing = [c for c in TURKISH if ord(c) not in cmap]
    if missing:
        sys.exit("%s lacks %s" % (name, "".join(missing)))
    out = os.path.join(out_dir, name)
    # Keep the source's timestamp so that the same packages give the same bytes.
    merged.recalcTimestamp = False
    merged["head"].created = source_head.created
    merged["head"].modified = source_head.modified
    merged.save(out + ".tmp")
    os.replace(out + ".tmp", out)
    print("%s: %d bytes, %d glyphs" % (name, os.path.getsize(out), len(merged.getGlyphOrder())))


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    root, out_dir = sys.argv[1], sys.argv[2]
    for name, (pkg, stem, weight) in FONTS.items():
        build(root, out_dir, name, pkg, stem, weight)


if __name__ == "__main__":
    main()
