#!/usr/bin/env python3
"""Packages written by other ZIP writers, for the re-signing tests: the same
entries as a given package, in the same order, as other tools write them.

    other_writers.py make PACKAGE OUTDIR
        writes four archives into OUTDIR and prints, as JSON, what each one
        holds that the product's own writer never writes:
          python-plain.wgt        Python's zipfile to a file (sizes in the
                                  local headers, no data descriptors)
          python-descriptors.wgt  Python's zipfile to a stream that cannot
                                  seek (data descriptors, flag bit 3)
          infozip-stored.wgt      Info-ZIP's zip -0 (stored entries, its
                                  own extra fields)
          extras-comment.wgt      extra fields in local and central headers,
                                  entry comments and an archive comment
    other_writers.py entries ARCHIVE
        prints, as JSON, [name, sha256 of the content] of every entry in
        order (CRC checked by zipfile)
"""
import hashlib
import io
import json
import os
import struct
import subprocess
import sys
import tempfile
import zipfile


class Unseekable(io.RawIOBase):
    """A write-only stream without tell or seek, like a pipe."""

    def __init__(self, f):
        self.f = f

    def writable(self):
        return True

    def write(self, b):
        return self.f.write(b)

    def seekable(self):
        return False

    def tell(self):
        raise OSError("not seekable")


def read_entries(path):
    with zipfile.ZipFile(path) as z:
        return [(i, z.read(i)) for i in z.infolist()]


def local_headers(path):
    """Flag bits and extra-field lengths of every local header, read raw."""
    data = open(path, "rb").read()
    with zipfile.ZipFile(path) as z:
        out = []
        for i in z.infolist():
            (sig, _, flags, method) = struct.unpack_from("<IHHH", data, i.header_offset)
            assert sig == 0x04034B50
            (name_len, extra_len) = struct.unpack_from("<HH", data, i.header_offset + 26)
            out.append({"flags": flags, "method": method, "extraLength": extra_len})
        return out, z.comment


def info_for(src, compress):
    info = zipfile.ZipInfo(src.filename, date_time=src.date_time)
    info.compress_type = zipfile.ZIP_STORED if src.is_dir() else compress
    info.external_attr = src.external_attr
    return info


def make(package, outdir):
    entries = read_entries(package)
    paths = {}

    paths["python-plain"] = os.path.join(outdir, "python-plain.wgt")
    with zipfile.ZipFile(paths["python-plain"], "w") as z:
        for src, content in entries:
            z.writestr(info_for(src, zipfile.ZIP_DEFLATED), content)

    paths["python-descriptors"] = os.path.join(outdir, "python-descriptors.wgt")
    with open(paths["python-descriptors"], "wb") as f:
        with zipfile.ZipFile(Unseekable(f), "w") as z:
            for src, content in entries:
                z.writestr(info_for(src, zipfile.ZIP_DEFLATED), content)

    paths["infozip-stored"] = os.path.join(outdir, "infozip-stored.wgt")
    with tempfile.TemporaryDirectory() as tree:
        for src, content in entries:
            target = os.path.join(tree, src.filename)
            if src.is_dir():
                os.makedirs(target, exist_ok=True)
                continue
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with open(target, "wb") as f:
                f.write(content)
        names = "".join(src.filename + "\n" for src, _ in entries)
        subprocess.run(["zip", "-q", "-0", "-@", paths["infozip-stored"]], input=names.encode(), cwd=tree,
                       check=True)

    paths["extras-comment"] = os.path.join(outdir, "extras-comment.wgt")
    with zipfile.ZipFile(paths["extras-comment"], "w") as z:
        z.comment = b"Dorvel test archive: comment at the end"
        for n, (src, content) in enumerate(entries):
            info = info_for(src, zipfile.ZIP_DEFLATED)
            info.extra = struct.pack("<HH", 0xCAFE, 6) + b"dorvel" + struct.pack("<HH", 0x7A7A, 0)
            info.comment = ("entry %d" % n).encode()
            z.writestr(info, content)

    report = {}
    for name, path in paths.items():
        headers, comment = local_headers(path)
        with zipfile.ZipFile(path) as z:
            infos = z.infolist()
        report[name] = {
            "entries": len(infos),
            "descriptors": all(h["flags"] & 8 for h in headers),
            "allStored": all(i.compress_type == zipfile.ZIP_STORED for i in infos),
            "localExtras": all(h["extraLength"] > 0 for h in headers),
            "entryComments": all(i.comment for i in infos),
            "archiveComment": len(comment) > 0,
        }
    print(json.dumps(report))


def list_entries(path):
    print(json.dumps([[i.filename, hashlib.sha256(content).hexdigest()] for i, content in read_entries(path)]))


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "entries":
        list_entries(sys.argv[2])
    else:
        sys.exit("usage: other_writers.py make PACKAGE OUTDIR | entries ARCHIVE")
