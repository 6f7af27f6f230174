#!/usr/bin/env python3
"""Writes the seed corpora of fuzz/corpus/ (run again after changing it).

The package seeds come from the stand-in package in assets/; everything else
is written here by hand from what TVs and the sign-in redirect send."""
import io
import os
import struct
import sys
import zipfile

top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
corpus = os.path.join(top, "fuzz", "corpus")


def put(target, name, data):
    d = os.path.join(corpus, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data.encode() if isinstance(data, str) else data)


# --- SDB: records op, arg0, arg1, n, payload (see sdb_session_fuzz.cc)
CNXN, OPEN, OKAY, WRTE, CLSE, ODD, HUGE, RAW = range(8)
CMD = {CNXN: b"CNXN", OPEN: b"OPEN", OKAY: b"OKAY", WRTE: b"WRTE", CLSE: b"CLSE"}


def rec(op, a0, a1, payload=b""):
    return bytes([op, a0, a1, len(payload)]) + payload


def wire(records):
    """The same records as real packets, for the raw form."""
    out = b""
    i = 0
    while i + 4 <= len(records):
        op, a0, a1, n = records[i:i + 4]
        p = records[i + 4:i + 4 + n]
        i += 4 + n
        cmd = struct.unpack("<I", CMD[op])[0]
        out += struct.pack("<6I", cmd, a0, a1, len(p), sum(p) & 0xFFFFFFFF, cmd ^ 0xFFFFFFFF) + p
    return out


hello = rec(CNXN, 0, 0, b"device::Samsung QE55Q80B\0")
duid = rec(OKAY, 7, 1) + rec(WRTE, 7, 1, b"1.0#ABCDEFGHIJKLMNOPQRSTUVWXYZ012345\r\n") + rec(CLSE, 7, 1)
gadget = (rec(OKAY, 7, 1) + rec(WRTE, 7, 1, b"sh: getduid: not found\n") + rec(CLSE, 7, 1) +
          rec(OKAY, 8, 2) + rec(WRTE, 8, 2, b"\0\0QWERTYUIOPASDF\n") + rec(CLSE, 8, 2))
caps = (rec(OKAY, 9, 5) + rec(WRTE, 9, 5, b"\x00\x4fsecure_protocol:enabled\nsdk_toolpath:/home/owner/share/tmp/sdk_tools\n"
                               b"platform_version:6.5\n") + rec(CLSE, 9, 5))
push = rec(OKAY, 11, 10) + rec(OKAY, 11, 10) + rec(WRTE, 11, 10, b"OKAY\0\0\0\0") + rec(CLSE, 11, 10)
pushFail = rec(OKAY, 11, 10) + rec(OKAY, 11, 10) + rec(WRTE, 11, 10, b"FAIL\x0b\0\0\0no space left")
install = (rec(OKAY, 12, 20) + rec(WRTE, 12, 20, b"start process (install)\nkey[install_percent] val[40]\n") +
           rec(WRTE, 12, 20, b"installing[100]\nspend time for pkgcmd is [1234]ms\ninstall completed\n") + rec(CLSE, 12, 20))
failedOnce = (rec(OKAY, 12, 20) + rec(WRTE, 12, 20, b"key[end] val[fail]\nsignature invalid\n") + rec(CLSE, 12, 20) +
              rec(OKAY, 13, 21) + rec(CLSE, 13, 21) +
              rec(OKAY, 14, 22) + rec(WRTE, 14, 22, b"key[end] val[ok]\n") + rec(CLSE, 14, 22))
launch = rec(OKAY, 15, 30) + rec(WRTE, 15, 30, b"... successfully launched pid = 4242\n") + rec(CLSE, 15, 30)

whole = hello + duid + caps + push + install + launch
put("sdb_session_fuzz", "whole-session", b"\0" + whole)
put("sdb_session_fuzz", "whole-session-raw", b"\1" + wire(whole))
put("sdb_session_fuzz", "duid-gadget", b"\0" + hello + gadget + caps + push + failedOnce + launch)
put("sdb_session_fuzz", "push-refused", b"\0" + hello + caps + pushFail)
put("sdb_session_fuzz", "oversized", b"\0" + rec(WRTE, 0, 0, b"x") + hello + rec(HUGE, 1, 1))
put("sdb_session_fuzz", "garbage", b"\1" + b"SDB\0" * 8)

# --- a TV's answer on its info endpoint (tvinfo_fuzz.cc): first byte odd
# when the stream has ended
INFO_BODY = ('{"device":{"developerIP":"0.0.0.0","developerMode":"0","duid":"uuid:1","modelName":"UE55TU8000",'
             '"name":"[TV] Salon\x01\t","type":"Samsung SmartTV"},"name":"[TV] Salon","version":"2.0.25"}')
put("tvinfo_fuzz", "length", "\0HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n%s"
    % (len(INFO_BODY.encode()), INFO_BODY))
put("tvinfo_fuzz", "chunked", "\0HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n%x\r\n%s\r\n0\r\n\r\n"
    % (len(INFO_BODY.encode()), INFO_BODY))
put("tvinfo_fuzz", "until-end", "\1HTTP/1.1 200 OK\r\n\r\n" + INFO_BODY)
put("tvinfo_fuzz", "not-utf8", b"\1HTTP/1.1 200 OK\r\n\r\n{\"device\":{\"name\":\"\xff\xc3\"}}")
put("tvinfo_fuzz", "escapes", "\1HTTP/1.1 200 OK\r\n\r\n" + '{"device":{"name":"a\\nb\\u001b\\ud83d\\ud83d\\ude00",'
    '"developerMode":1,"type":"Samsung SmartTV"},"type":"Samsung SmartTV"}')
put("tvinfo_fuzz", "deep", "\1HTTP/1.1 200 OK\r\n\r\n" + '{"device":' * 20 + "{}" + "}" * 20)

# --- parseAuth
put("parse_auth_fuzz", "query", "/signin/callback?access_token=AbC.123&userId=u42&inputEmailID=a%40b.com&state=x")
put("parse_auth_fuzz", "form", "code=1&access_token=tok+en&user_id=7&email=ignored")
put("parse_auth_fuzz", "json", '{"access_token":" t ","userId":1e6,"inputEmailID":null,"email":"x@y"}')
put("parse_auth_fuzz", "json-in-query", "state=%7B%22access_token%22%3A%22t%22%2C%22user_id%22%3A2.5e6%7D")
put("parse_auth_fuzz", "bad-escape", "access_token=%zz&userId=1 '\r\n")

# --- signature1.xml
real_pkg = open(os.path.join(top, "assets", "DorvelSamsung.wgt"), "rb").read()
with zipfile.ZipFile(io.BytesIO(real_pkg)) as z:
    real_sig = z.read("signature1.xml")
small_sig = (b'<Signature xmlns="http://www.w3.org/2000/09/xmldsig#" Id="DistributorSignature">\r\n'
             b'<SignedInfo>\r\n<CanonicalizationMethod Algorithm="http://www.w3.org/2001/10/xml-exc-c14n#">'
             b'</CanonicalizationMethod>\r\n'
             b'<SignatureMethod Algorithm="http://www.w3.org/2001/04/xmldsig-more#rsa-sha512"></SignatureMethod>\r\n'
             b'<Reference URI="config.xml"><DigestValue>AA==</DigestValue></Reference>\r\n'
             b'</SignedInfo>\r\n<SignatureValue>\r\nAAAA\r\n</SignatureValue>\r\n<KeyInfo>\r\n<X509Data>\r\n'
             b'<X509Certificate>QQ==</X509Certificate>\r\n</X509Data>\r\n</KeyInfo>\r\n'
             b'<Object Id="prop"></Object>\r\n</Signature>')
put("resign_signature_fuzz", "standin-signature1.xml", real_sig)
put("resign_signature_fuzz", "small-signature1.xml", small_sig)
put("resign_signature_fuzz", "no-keyinfo.xml", small_sig.replace(b"</KeyInfo>", b""))
# Refused before signing: another declared method, an empty-element tag.
put("resign_signature_fuzz", "rsa-sha256.xml", small_sig.replace(b"rsa-sha512", b"rsa-sha256"))
put("resign_signature_fuzz", "empty-element.xml",
    small_sig.replace(b'rsa-sha512"></SignatureMethod>', b'rsa-sha512"/>'))

# --- packages


def package(entries, compression=zipfile.ZIP_DEFLATED):
    b = io.BytesIO()
    with zipfile.ZipFile(b, "w", compression) as z:
        for name, data in entries:
            info = zipfile.ZipInfo(name, (2025, 7, 1, 12, 0, 0))
            info.compress_type = zipfile.ZIP_STORED if name.endswith("/") else compression
            z.writestr(info, data)
    return b.getvalue()


basic = [("author-signature.xml", b"<Signature Id=\"AuthorSignature\"/>"),
         ("config.xml", b"<widget><tizen:application id=\"DorvelSgTV.DorvelSamsung\"/></widget>"),
         ("css/", b""), ("index.html", b"<!doctype html><title>Dorvel</title>"),
         ("signature1.xml", small_sig)]
put("resign_wgt_fuzz", "small.wgt", package(basic))
put("resign_wgt_fuzz", "stored.wgt", package(basic, zipfile.ZIP_STORED))
put("resign_wgt_fuzz", "utf8-names.wgt", package(basic + [("images/tv frame.png", b"\x89PNG"), ("şema.json", b"{}")]))
put("resign_wgt_fuzz", "no-signature.wgt", package(basic[:4]))

# --- the gate's command bodies (what the page's bridge posts, and worse)
put("guard_body_fuzz", "connect", '{"ip":"192.168.1.20"}')
put("guard_body_fuzz", "install", '{"ip":"192.168.1.20","duid":"1.0#ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"}')
put("guard_body_fuzz", "empty", "{}")
put("guard_body_fuzz", "nested", '{"ip":{"a":[1,2,{"b":null}]},"duid":"\\u00e7\\ud83d\\ude00","x":1e400} trailing')
put("guard_body_fuzz", "cut", '{"ip":"192.168.1')

# --- request targets for the file server
put("static_path_fuzz", "root", "/")
put("static_path_fuzz", "asset", "/poster/dorvel-mark.svg?v=1")
put("static_path_fuzz", "dots", "/poster/../poster/./poster_inter_500.ttf")
put("static_path_fuzz", "escaped", "/%2e%2e/%44orvelSamsung%2Ewgt")
put("static_path_fuzz", "absolute", "http://127.0.0.1:47940//vd_tizen_dev_public2.crt/")
put("static_path_fuzz", "bad-escape", "/index.html%4")

# --- raw requests to the loopback server (request_parser_fuzz.cc)
H = "Host: 127.0.0.1:47940\r\n"
put("request_parser_fuzz", "get", "GET / HTTP/1.1\r\n" + H + "\r\n")
put("request_parser_fuzz", "post", "POST /api/connect HTTP/1.1\r\n" + H +
    "X-Dorvel-Token: 0123\r\nContent-Length: 16\r\n\r\n{\"ip\":\"1.2.3.4\"}")
put("request_parser_fuzz", "chunked", "POST / HTTP/1.1\r\n" + H +
    "Transfer-Encoding: chunked\r\n\r\n3;x=y\r\nabc\r\n0\r\nX-T: 1\r\n\r\n")
put("request_parser_fuzz", "bad-chunk", "POST / HTTP/1.1\r\n" + H + "Transfer-Encoding: chunked\r\n\r\nzz\r\n")
put("request_parser_fuzz", "two-hosts", "GET / HTTP/1.1\r\n" + H + "Host: evil.example\r\n\r\n")
put("request_parser_fuzz", "absolute", "GET http://evil.example/ HTTP/1.1\r\n" + H + "\r\n")
put("request_parser_fuzz", "long-line", "GET /" + "a" * 17000 + " HTTP/1.1\r\n\r\n")
put("request_parser_fuzz", "long-head", "GET / HTTP/1.1\r\nX-Pad: " + "a" * 17000 + "\r\n\r\n")
put("request_parser_fuzz", "long-chunk-line", "POST / HTTP/1.1\r\n" + H +
    "Transfer-Encoding: chunked\r\n\r\n1;" + "a" * 17000)
put("request_parser_fuzz", "expect", "POST / HTTP/1.1\r\n" + H +
    "Expect: 100-continue\r\nContent-Length: 3\r\n\r\nabc")
