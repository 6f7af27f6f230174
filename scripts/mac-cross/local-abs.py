#!/usr/bin/env python3
"""Turns the local absolute symbols of thin 64-bit Mach-O object files into
local symbols of their first section, in place.

Zig 0.11's Mach-O linker stops at any absolute symbol ("unhandled symbol
type: absolute"), also at a local one that nothing refers to, which Apple's
ld and lld skip. OpenSSL's arm64 ChaCha20 SVE code has one (an assembler
constant). A local symbol takes no part in linking, so moving it to a
section changes nothing the linker resolves.

    local-abs.py OBJECT...
"""
import struct
import sys

MH_MAGIC_64 = 0xFEEDFACF
LC_SEGMENT_64 = 0x19
LC_SYMTAB = 0x2
N_STAB, N_TYPE, N_EXT, N_ABS, N_SECT = 0xE0, 0x0E, 0x01, 0x02, 0x0E


def patch(path):
    data = bytearray(open(path, "rb").read())
    magic, _, _, _, ncmds, _, _, _ = struct.unpack_from("<IiiIIIII", data, 0)
    if magic != MH_MAGIC_64:
        sys.exit(f"{path}: not a thin 64-bit little-endian Mach-O file")
    off = 32
    first_section_addr = None
    symtab = None
    for _ in range(ncmds):
        cmd, size = struct.unpack_from("<II", data, off)
        if cmd == LC_SEGMENT_64 and first_section_addr is None:
            nsects = struct.unpack_from("<I", data, off + 64)[0]
            if nsects:
                first_section_addr = struct.unpack_from("<Q", data, off + 72 + 32)[0]
        elif cmd == LC_SYMTAB:
            symtab = struct.unpack_from("<IIII", data, off + 8)
        off += size
    if symtab is None:
        return 0
    symoff, nsyms, stroff, _ = symtab
    changed = 0
    for i in range(nsyms):
        at = symoff + 16 * i
        strx, ntype, _, _, _ = struct.unpack_from("<IBBHQ", data, at)
        if ntype & N_STAB or ntype & N_EXT or ntype & N_TYPE != N_ABS:
            continue
        if first_section_addr is None:
            sys.exit(f"{path}: a local absolute symbol but no section to move it to")
        name = bytes(data[stroff + strx:data.index(0, stroff + strx)]).decode()
        struct.pack_into("<BBHQ", data, at + 4, (ntype & ~N_TYPE) | N_SECT, 1, 0, first_section_addr)
        print(f"{path}: local absolute symbol {name} moved to section 1")
        changed += 1
    if changed:
        open(path, "wb").write(data)
    return changed


if __name__ == "__main__":
    for p in sys.argv[1:]:
        patch(p)
