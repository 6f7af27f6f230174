#!/usr/bin/env python3
"""Checks an .icns file as macOS reads it; exits 1 naming the first fault.

    check-icns.py FILE.icns

The file is 'icns', its own length (4 bytes, big-endian), then entries that
fill it exactly, each a 4-character type and its length including its 8-byte
header. Each entry of a PNG type holds a PNG file whose IHDR size is the
type's, and the file holds a 512- or 1024-pixel entry (Finder's large icon
and the Retina sizes come from them).
"""
import struct
import sys

PNG_TYPES = {"icp4": 16, "icp5": 32, "icp6": 64, "ic07": 128, "ic08": 256, "ic09": 512,
             "ic10": 1024, "ic11": 32, "ic12": 64, "ic13": 256, "ic14": 512}


def check(data):
    if data[:4] != b"icns":
        return "does not start with 'icns'"
    if len(data) < 8 or struct.unpack(">I", data[4:8])[0] != len(data):
        return f"length field {struct.unpack('>I', data[4:8])[0] if len(data) >= 8 else None}, file {len(data)} bytes"
    pos, sizes, kinds = 8, set(), []
    while pos < len(data):
        if pos + 8 > len(data):
            return f"entry header at {pos} runs past the end"
        kind = data[pos:pos + 4].decode("latin-1")
        length = struct.unpack(">I", data[pos + 4:pos + 8])[0]
        if length < 8 or pos + length > len(data):
            return f"entry {kind!r} at {pos}: length {length} does not fit"
        body = data[pos + 8:pos + length]
        if kind in PNG_TYPES:
            if body[:8] != b"\x89PNG\r\n\x1a\n" or body[12:16] != b"IHDR":
                return f"entry {kind!r} is not a PNG file"
            w, h = struct.unpack(">II", body[16:24])
            if (w, h) != (PNG_TYPES[kind], PNG_TYPES[kind]):
                return f"entry {kind!r} is {w}x{h}, its type is {PNG_TYPES[kind]} pixels"
            sizes.add(w)
        kinds.append(kind)
        pos += length
    if not sizes & {512, 1024}:
        return f"no 512 or 1024 pixel PNG entry (entries: {' '.join(kinds)})"
    return None


def main():
    path = sys.argv[1]
    with open(path, "rb") as f:
        fault = check(f.read())
    if fault:
        sys.exit(f"FAIL: {path}: {fault}")
    print(f"{path}: valid icns")


if __name__ == "__main__":
    main()
