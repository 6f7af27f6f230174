#!/usr/bin/env python3
"""Independent reader for the signer's tests: prints, as JSON, every field of
every record of a ZIP archive, read with struct from the raw bytes, plus what
Python's zipfile makes of each entry (content digest with its CRC checked).

    zipfields.py ARCHIVE
"""
import hashlib
import json
import struct
import sys
import zipfile
import zlib


def main(path):
    data = open(path, "rb").read()
    eocd_at = len(data) - 22
    (sig, disk, cd_disk, n_disk, n_total, cd_size, cd_offset, comment_len) = struct.unpack_from(
        "<IHHHHIIH", data, eocd_at)
    out = {"size": len(data), "end": {
        "signature": sig, "disk": disk, "cdDisk": cd_disk, "entriesOnDisk": n_disk,
        "entries": n_total, "cdSize": cd_size, "cdOffset": cd_offset, "commentLength": comment_len,
        "cdEndsAtEnd": cd_offset + cd_size == eocd_at}}

    entries = []
    pos = cd_offset
    for _ in range(n_total):
        f = struct.unpack_from("<IHHHHHHIIIHHHHHII", data, pos)
        name = data[pos + 46:pos + 46 + f[10]]
        central = dict(zip(("signature", "madeBy", "needed", "flags", "method", "time", "date", "crc",
                            "compressedSize", "size", "nameLength", "extraLength", "commentLength",
                            "diskStart", "internal", "external", "offset"), f))
        pos += 46 + f[10] + f[11] + f[12]
        lf = struct.unpack_from("<IHHHHHIIIHH", data, central["offset"])
        local = dict(zip(("signature", "needed", "flags", "method", "time", "date", "crc", "compressedSize",
                          "size", "nameLength", "extraLength"), lf))
        local["nameMatches"] = data[central["offset"] + 30:central["offset"] + 30 + lf[9]] == name
        start = central["offset"] + 30 + lf[9] + lf[10]
        raw = data[start:start + central["compressedSize"]]
        entry = {"name": name.hex(), "central": central, "local": local}
        end = start + central["compressedSize"]
        if local["flags"] & 8:
            d = struct.unpack_from("<IIII", data, end)
            entry["descriptor"] = dict(zip(("signature", "crc", "compressedSize", "size"), d))
            end += 16
        entry["endsAt"] = end
        if central["method"] == 8:
            content = zlib.decompressobj(-15).decompress(raw)
            # The same content deflated by this interpreter's zlib at level 5.
            c = zlib.compressobj(5, zlib.DEFLATED, -15)
            entry["deflateLevel5"] = c.compress(content) + c.flush() == raw
        entries.append(entry)
    out["entries"] = entries
    out["cdFollowsLastEntry"] = (entries[-1]["endsAt"] if entries else 0) == cd_offset
    out["contiguous"] = all(entries[i]["endsAt"] == entries[i + 1]["central"]["offset"]
                            for i in range(len(entries) - 1))

    with zipfile.ZipFile(path) as z:
        out["zipfile"] = [{"name": i.orig_filename, "sha512": hashlib.sha512(z.read(i)).hexdigest(),
                           "isDir": i.is_dir()} for i in z.infolist()]
    json.dump(out, sys.stdout)


if __name__ == "__main__":
    main(sys.argv[1])
