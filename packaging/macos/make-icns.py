#!/usr/bin/env python3
"""The app icon (.icns) from the project's mark (assets/poster/dorvel-mark.svg).

    make-icns.py MARK.svg OUT.icns

The mark is drawn in its own colours, centred on a rounded square in the
page's background colour, on the 1024-pixel grid of macOS app icons (an
824-pixel plate, 100 pixels from each edge). Only the standard library is
used, so the same step runs on a Mac without Homebrew and on Linux.

The mark is read as SVG, of which this draws what the mark uses: <circle>
(fill or stroke) and <rect> (fill, rx) in the viewBox's units. Any other
element stops the step, so that a changed mark is never drawn wrongly.
Edges are anti-aliased from each shape's signed distance.

An .icns file is the type 'icns' and the file's length (4 bytes, big-endian),
then entries: a 4-character type, the entry's length including its 8-byte
header, and the data; for the types written here the data is a PNG file.
"""
import math
import struct
import sys
import xml.etree.ElementTree as ET
import zlib

PLATE_COLOUR = (0x1A, 0x0A, 0x3E)   # the page's background (--bg)
GRID = 1024
PLATE = 824
PLATE_RADIUS = 185.4
MARK_HEIGHT = 0.56                   # of the plate

# Entry types and their pixel sizes (the @2x types share a size with a 1x one).
ENTRIES = [("icp4", 16), ("icp5", 32), ("icp6", 64), ("ic07", 128), ("ic08", 256),
           ("ic09", 512), ("ic10", 1024), ("ic11", 32), ("ic12", 64), ("ic13", 256),
           ("ic14", 512)]


def colour(text):
    text = text.strip()
    if not (text.startswith("#") and len(text) == 7):
        raise SystemExit(f"make-icns: colour {text!r} is not #RRGGBB")
    return tuple(int(text[i:i + 2], 16) for i in (1, 3, 5))


def read_mark(path):
    """The mark's shapes as (distance function in viewBox units, colour), and
    its viewBox (x, y, width, height)."""
    root = ET.parse(path).getroot()
    box = [float(v) for v in root.get("viewBox").replace(",", " ").split()]
    shapes = []
    for el in root:
        tag = el.tag.split("}")[-1]
        f = lambda name, default=None: float(el.get(name, default))
        if tag == "circle":
            cx, cy, r = f("cx"), f("cy"), f("r")
            if el.get("fill", "black") != "none":
                shapes.append((lambda x, y, cx=cx, cy=cy, r=r: math.hypot(x - cx, y - cy) - r,
                               colour(el.get("fill"))))
            if el.get("stroke", "none") != "none":
                half = f("stroke-width", 1) / 2
                shapes.append((lambda x, y, cx=cx, cy=cy, r=r, h=half:
                               abs(math.hypot(x - cx, y - cy) - r) - h, colour(el.get("stroke"))))
        elif tag == "rect":
            x0, y0, w, h = f("x", 0), f("y", 0), f("width"), f("height")
            rx = min(f("rx", 0), w / 2, h / 2)
            shapes.append((rounded_rect(x0 + w / 2, y0 + h / 2, w / 2, h / 2, rx), colour(el.get("fill"))))
        else:
            raise SystemExit(f"make-icns: {path}: <{tag}> is not drawn by this step")
    if not shapes:
        raise SystemExit(f"make-icns: {path}: no shapes")
    return shapes, box


def rounded_rect(cx, cy, hw, hh, r):
    def d(x, y):
        qx, qy = abs(x - cx) - (hw - r), abs(y - cy) - (hh - r)
        return math.hypot(max(qx, 0.0), max(qy, 0.0)) + min(max(qx, qy), 0.0) - r
    return d


def render(shapes, box, size):
    """RGBA rows of the icon at `size` pixels. Distances are worked out only
    near the plate's edge and inside the mark's box; elsewhere a pixel is
    plainly the plate or plainly empty (the result is the same as working
    them out for every pixel)."""
    scale = size / GRID
    centre, half, radius = size / 2, PLATE / 2 * scale, PLATE_RADIUS * scale
    plate = rounded_rect(centre, centre, half, half, radius)
    # viewBox units to pixels: the mark's height is MARK_HEIGHT of the plate.
    unit = PLATE * MARK_HEIGHT / box[3] * scale
    ox = size / 2 - (box[0] + box[2] / 2) * unit
    oy = size / 2 - (box[1] + box[3] / 2) * unit
    mark_x = range(max(int(ox + box[0] * unit) - 2, 0), min(int(ox + (box[0] + box[2]) * unit) + 3, size))
    mark_y = range(max(int(oy + box[1] * unit) - 2, 0), min(int(oy + (box[1] + box[3]) * unit) + 3, size))
    solid, clear = bytes((*PLATE_COLOUR, 255)), bytes((*PLATE_COLOUR, 0))
    rows = []
    for j in range(size):
        py = j + 0.5
        # The pixels surely inside the plate (1.5 pixels inside a straight
        # edge is fully covered): the full width between the corners'
        # rows, the straight part of the top and bottom edges beside them.
        if abs(py - centre) <= half - radius:
            w = half - 1.5
        elif abs(py - centre) < half - 1.5:
            w = half - radius
        else:
            w = 0
        inner = range(math.ceil(centre - w), math.floor(centre + w)) if w > 0 else range(0)
        row = bytearray(clear * size)
        row[inner.start * 4:inner.stop * 4] = solid * len(inner)
        # Outside the plate's square (and a pixel's margin) all is empty.
        lo, hi = max(int(centre - half) - 1, 0), min(int(centre + half) + 2, size)
        todo = [] if abs(py - centre) > half + 1 else [i for i in range(lo, hi) if i not in inner]
        if j in mark_y:
            todo += mark_x
        for i in todo:
            px = i + 0.5
            a = min(max(0.5 - plate(px, py), 0.0), 1.0)
            r, g, b = PLATE_COLOUR
            if a > 0 and j in mark_y and i in mark_x:
                mx, my = (px - ox) / unit, (py - oy) / unit
                for dist, c in shapes:
                    m = min(max(0.5 - dist(mx, my) * unit, 0.0), 1.0)
                    if m > 0:
                        # Source over: the mark on the plate.
                        out = m + a * (1 - m)
                        r = (c[0] * m + r * a * (1 - m)) / out
                        g = (c[1] * m + g * a * (1 - m)) / out
                        b = (c[2] * m + b * a * (1 - m)) / out
                        a = out
            row[i * 4:i * 4 + 4] = bytes((round(r), round(g), round(b), round(a * 255)))
        rows.append(bytes(row))
    return rows


def png(rows, size):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    raw = b"".join(b"\x00" + row for row in rows)
    ihdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)   # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def icns(pngs):
    body = b"".join(kind.encode() + struct.pack(">I", 8 + len(pngs[size])) + pngs[size]
                    for kind, size in ENTRIES)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def main():
    if len(sys.argv) != 3:
        raise SystemExit("usage: make-icns.py MARK.svg OUT.icns")
    shapes, box = read_mark(sys.argv[1])
    pngs = {size: png(render(shapes, box, size), size) for size in sorted({s for _, s in ENTRIES})}
    data = icns(pngs)
    with open(sys.argv[2], "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
