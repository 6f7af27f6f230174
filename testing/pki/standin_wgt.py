#!/usr/bin/env python3
"""Builds the stand-in application package assets/DorvelSamsung.wgt.

A small but real Tizen web app (config.xml, index.html, scripts, styles,
icons, pictures) whose content comes from fixed random seeds, signed twice
the way a Tizen widget package is signed:

- author-signature.xml: the author's signature over every content file,
  with the test author key and chain (author.key, author.crt, author-ca.crt);
- signature1.xml: the distributor signature over every other entry,
  author-signature.xml included, with distributor.key and its chain
  (distributor.crt, then the stand-in VD CA vd-ca.crt).

Both signatures are W3C XML-Signatures: a Signature element with the
XML-Signature default namespace and an Id, a SignedInfo written already in
exclusive-canonical form with LF ends, RSA-SHA512, one SHA-512 reference per
file by percent-encoded path plus one to the signature-properties Object
(Canonical XML 1.1 transform), and KeyInfo right after SignatureValue.

Every entry is deflated, at the archive root or in folders below it, with no
directory entries. Run through make-standins.sh; the release check's test
signs the same package with a chain of its own (the optional arguments).
"""

import base64
import hashlib
import random
import struct
import subprocess
import sys
import urllib.parse
import zipfile
import zlib
from pathlib import Path

DSIG_NS = "http://www.w3.org/2000/09/xmldsig#"
EXC_C14N = "http://www.w3.org/2001/10/xml-exc-c14n#"
C14N11 = "http://www.w3.org/2006/12/xml-c14n11"
RSA_SHA512 = "http://www.w3.org/2001/04/xmldsig-more#rsa-sha512"
SHA512 = "http://www.w3.org/2001/04/xmlenc#sha512"
DSP_NS = "http://www.w3.org/2009/xmldsig-properties"
WIDGET_DIGSIG = "http://www.w3.org/ns/widgets-digsig"

PKI = Path(__file__).resolve().parent
# Every entry gets this modification time: the archive depends on the seeds only.
ZIP_TIME = (2025, 7, 1, 12, 0, 0)


# ---------------------------------------------------------------- pictures

def png(width, height, pixel_rows):
    """A truecolour PNG from rows of RGB bytes."""
    raw = b"".join(b"\x00" + row for row in pixel_rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def picture(seed, width, height, grain):
    """A dusk-coloured gradient with film grain: photographs do not shrink much."""
    rnd = random.Random(seed)
    top = [rnd.randrange(40, 120), rnd.randrange(0, 60), rnd.randrange(90, 200)]
    bottom = [rnd.randrange(200, 256), rnd.randrange(60, 140), rnd.randrange(120, 200)]
    rows = []
    for y in range(height):
        t = y / max(1, height - 1)
        base = bytes(int(top[c] + (bottom[c] - top[c]) * t) for c in range(3)) * width
        noise = rnd.randbytes(width * 3)
        rows.append(bytes((b + (n % grain)) & 0xFF for b, n in zip(base, noise)))
    return png(width, height, rows)


def icon(seed, size):
    """A flat pink glyph on a dark tile: icons compress well."""
    rnd = random.Random(seed)
    r = size * rnd.uniform(0.25, 0.4)
    cx, cy = size / 2, size / 2
    rows = []
    for y in range(size):
        row = bytearray()
        for x in range(size):
            d = ((x - cx) ** 2 + (y - cy) ** 2) ** 0.5
            row += b"\xff\x4f\xa3" if abs(d - r) < size / 14 else b"\x1a\x12\x2e"
        rows.append(bytes(row))
    return png(size, size, rows)


# ---------------------------------------------------------------- text files

WORDS = ("kanal yayın film dizi belgesel spor haber müzik çocuk canlı kayıt "
         "favori arama ayarlar profil izle devam liste öneri yeni popüler").split()
NAMES = ("channel show movie series sport news music kids live record favourite search "
         "settings profile watch resume list suggest fresh popular").split()


def script(seed, name, functions):
    rnd = random.Random(seed)
    out = [f"/* Dorvel TV: {name} */", "'use strict';", ""]
    for i in range(functions):
        fn = f"{rnd.choice(NAMES)}{rnd.choice(NAMES).capitalize()}{i}"
        out.append(f"function {fn}(state, event) {{")
        for _ in range(rnd.randrange(3, 9)):
            key = rnd.choice(("Left", "Right", "Up", "Down", "Enter", "Return"))
            out.append(f"  if (event && event.keyName === '{key}') {{ state.focus = "
                       f"(state.focus + {rnd.randrange(1, 9)}) % {rnd.randrange(10, 40)}; }}")
        out.append(f"  return state.items.slice({rnd.randrange(0, 5)}, {rnd.randrange(6, 30)});")
        out.append("}")
        out.append("")
    return ("\n".join(out) + "\n").encode()


def stylesheet(seed, name, rules):
    rnd = random.Random(seed)
    out = [f"/* Dorvel TV: {name} */"]
    for i in range(rules):
        out.append(f".{rnd.choice(NAMES)}-{i} {{")
        out.append(f"  margin: {rnd.randrange(0, 48)}px {rnd.randrange(0, 48)}px;")
        out.append(f"  color: #{rnd.randrange(0, 1 << 24):06x};")
        out.append(f"  background: linear-gradient(180deg, #{rnd.randrange(0, 1 << 24):06x}, #FF4FA3);")
        out.append("}")
    return ("\n".join(out) + "\n").encode()


def catalogue(seed, count):
    rnd = random.Random(seed)
    items = []
    for i in range(count):
        title = " ".join(rnd.choice(WORDS) for _ in range(3)).title()
        items.append(f'{{"id":{i},"title":"{title}","poster":"images/pictures/poster{i % 12 + 1:02d}.png",'
                     f'"year":{rnd.randrange(1990, 2026)},"rating":{rnd.randrange(10, 100) / 10}}}')
    return ("[\n" + ",\n".join(items) + "\n]\n").encode()


CONFIG_XML = b"""<?xml version="1.0" encoding="UTF-8"?>
<widget xmlns="http://www.w3.org/ns/widgets" xmlns:tizen="http://tizen.org/ns/widgets" id="http://dorvel.tv/DorvelSamsung" version="1.0.0" viewmodes="maximized">
    <access origin="*" subdomains="true"></access>
    <tizen:application id="DorvelSgTV.DorvelSamsung" package="DorvelSgTV" required_version="2.3"/>
    <content src="index.html"/>
    <feature name="http://tizen.org/feature/screen.size.normal.1080.1920"/>
    <icon src="icon.png"/>
    <name>Dorvel</name>
    <tizen:metadata key="http://samsung.com/tv/metadata/prelaunch.support" value="true"/>
    <tizen:privilege name="http://tizen.org/privilege/internet"/>
    <tizen:privilege name="http://tizen.org/privilege/tv.inputdevice"/>
    <tizen:privilege name="http://developer.samsung.com/privilege/network.public"/>
    <tizen:profile name="tv-samsung"/>
    <tizen:setting screen-orientation="landscape" context-menu="enable" background-support="disable" encryption="disable" install-location="auto" hwkey-event="enable"/>
</widget>
"""

INDEX_HTML = """<!DOCTYPE html>
<html lang="tr">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=1920, height=1080">
<title>Dorvel</title>
<link rel="stylesheet" href="css/main.css">
<link rel="stylesheet" href="css/layout.css">
<link rel="stylesheet" href="css/theme.css">
<link rel="stylesheet" href="css/fonts.css">
</head>
<body>
<div id="splash" style="background:url('images/pictures/splash.png') center/cover">
  <img src="images/pictures/logo.png" alt="Dorvel">
  <h1>Dorvel TV'ye hoş geldiniz</h1>
  <p>Kumandanızdaki yön tuşlarıyla gezinin, OK ile seçin.</p>
  <img src="images/tv frame.png" alt="">
</div>
<div id="rows"></div>
<script src="js/lib/polyfill.js"></script>
<script src="js/lib/tween.js"></script>
<script src="js/i18n.js"></script>
<script src="js/storage.js"></script>
<script src="js/api.js"></script>
<script src="js/focus.js"></script>
<script src="js/keys.js"></script>
<script src="js/ui.js"></script>
<script src="js/player.js"></script>
<script src="js/router.js"></script>
<script src="js/app.js"></script>
<script src="js/main.js"></script>
</body>
</html>
""".encode()


def content_files():
    """(name, bytes) of the app's own files, in archive order."""
    files = [("config.xml", CONFIG_XML), ("index.html", INDEX_HTML), ("icon.png", icon(1, 117))]
    for i, name in enumerate(("main", "layout", "theme", "fonts")):
        files.append((f"css/{name}.css", stylesheet(100 + i, name, 60)))
    scripts = ("main", "app", "router", "keys", "player", "storage", "api", "ui", "focus", "i18n",
               "lib/tween", "lib/polyfill")
    for i, name in enumerate(scripts):
        files.append((f"js/{name}.js", script(200 + i, name, 40)))
    files.append(("locales/tr.json", catalogue(300, 40)))
    files.append(("locales/en.json", catalogue(301, 40)))
    for i, name in enumerate(("home", "search", "play", "pause", "back", "settings", "heart", "user",
                              "live", "film")):
        files.append((f"images/icons/{name}.png", icon(400 + i, 64)))
    for i in range(12):
        files.append((f"images/pictures/poster{i + 1:02d}.png", picture(500 + i, 240, 310, 16)))
    files.append(("images/pictures/background.png", picture(600, 480, 270, 16)))
    files.append(("images/pictures/splash.png", picture(601, 480, 270, 16)))
    files.append(("images/pictures/logo.png", icon(602, 160)))
    files.append(("images/tv frame.png", icon(603, 96)))
    files.append(("data/channels.json", catalogue(700, 120)))
    files.append(("data/categories.json", catalogue(701, 30)))
    return files


# ---------------------------------------------------------------- signatures

def b64(data):
    return base64.b64encode(data).decode()


def wrap(text, width=76):
    return "\n".join(text[i:i + width] for i in range(0, len(text), width))


def pem_body(path):
    lines = Path(path).read_text().splitlines()
    return "".join(l.strip() for l in lines if l.strip() and not l.startswith("-----"))


def rsa_sha512(key, data):
    return subprocess.run(["openssl", "dgst", "-sha512", "-sign", str(key)], input=data,
                          capture_output=True, check=True).stdout


def signature_xml(sig_id, role, files, key, chain):
    """The signature document over `files` [(name, bytes)], as text."""
    target = "#" + sig_id
    obj = (f'<Object Id="prop"><SignatureProperties xmlns:dsp="{DSP_NS}">'
           f'<SignatureProperty Id="profile" Target="{target}"><dsp:Profile URI="{WIDGET_DIGSIG}#profile"></dsp:Profile></SignatureProperty>'
           f'<SignatureProperty Id="role" Target="{target}"><dsp:Role URI="{WIDGET_DIGSIG}#role-{role}"></dsp:Role></SignatureProperty>'
           f'<SignatureProperty Id="identifier" Target="{target}"><dsp:Identifier></dsp:Identifier></SignatureProperty>'
           f'</SignatureProperties></Object>')
    # Canonical XML 1.1 of the Object: the default namespace in scope from
    # Signature is rendered on it; everything else is already canonical.
    obj_c14n = obj.replace('<Object Id="prop">', f'<Object xmlns="{DSIG_NS}" Id="prop">', 1)

    refs = []
    for name, data in files:
        uri = urllib.parse.quote(name, safe="/")
        refs.append(f'<Reference URI="{uri}">\n'
                    f'<DigestMethod Algorithm="{SHA512}"></DigestMethod>\n'
                    f'<DigestValue>{b64(hashlib.sha512(data).digest())}</DigestValue>\n'
                    f'</Reference>\n')
    refs.append(f'<Reference URI="#prop">\n'
                f'<Transforms>\n<Transform Algorithm="{C14N11}"></Transform>\n</Transforms>\n'
                f'<DigestMethod Algorithm="{SHA512}"></DigestMethod>\n'
                f'<DigestValue>{b64(hashlib.sha512(obj_c14n.encode()).digest())}</DigestValue>\n'
                f'</Reference>\n')
    signed_info = ('<SignedInfo>\n'
                   f'<CanonicalizationMethod Algorithm="{EXC_C14N}"></CanonicalizationMethod>\n'
                   f'<SignatureMethod Algorithm="{RSA_SHA512}"></SignatureMethod>\n'
                   + "".join(refs) + '</SignedInfo>')
    # Exclusive canonical form of SignedInfo: the same text with the
    # visibly used default namespace declared on it.
    c14n = signed_info.replace("<SignedInfo>", f'<SignedInfo xmlns="{DSIG_NS}">', 1)
    value = rsa_sha512(key, c14n.encode())
    certs = "".join(f"<X509Certificate>\n{wrap(pem_body(c))}\n</X509Certificate>\n" for c in chain)
    return (f'<Signature xmlns="{DSIG_NS}" Id="{sig_id}">\n'
            + signed_info + "\n"
            + f"<SignatureValue>\n{wrap(b64(value))}\n</SignatureValue>\n"
            + f"<KeyInfo>\n<X509Data>\n{certs}</X509Data>\n</KeyInfo>\n"
            + obj + "\n</Signature>\n").encode()


def main(out, dist_key=PKI / "distributor.key", dist_crt=PKI / "distributor.crt", ca_crt=PKI / "vd-ca.crt"):
    files = content_files()
    author = signature_xml("AuthorSignature", "author", files, PKI / "author.key",
                           [PKI / "author.crt", PKI / "author-ca.crt"])
    entries = [("author-signature.xml", author)] + files
    distributor = signature_xml("DistributorSignature", "distributor", entries, dist_key, [dist_crt, ca_crt])
    entries.append(("signature1.xml", distributor))
    with zipfile.ZipFile(out, "w") as z:
        for name, data in entries:
            info = zipfile.ZipInfo(name, ZIP_TIME)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o100644 << 16
            z.writestr(info, data, compresslevel=9)
    print(f"{out}: {len(entries)} entries, {Path(out).stat().st_size} bytes")


if __name__ == "__main__":
    # standin_wgt.py OUT [DISTRIBUTOR.key DISTRIBUTOR.crt CA.crt]: the same
    # package with its distributor signature from another chain.
    main(sys.argv[1], *sys.argv[2:5])
