/*
 * Checks pemBody and wrapLines against tables of cases, then runs resignSignature1 on the
 * signature of a package from the assets folder and has openssl and xmlsec1 judge the result. The
 * Signature1 fixture makes one key, one certificate and one source document for the whole suite,
 * which the tests only read, while each test gets its own temporary folder for the files handed to
 * the tools. signedBytes rebuilds the signed text without calling the signer, so a signature
 * verifies only when both follow the same rule. Running the suite needs a shell with unzip,
 * openssl, xmlsec1 and bash.
 */
#include "signer/signature.h"

#include <gtest/gtest.h>

#include "signer/csr.h"
#include "signer/test_util.h"

namespace dorvel::signer {
namespace {

using namespace testing;

// The rows fix a text filter, not a PEM parser: markers may be absent, and nothing is decoded. Two
// blocks come out as "AABB" with no boundary, so a caller that wants one certificate must pass a
// text holding just one.
TEST(PemBody, KeepsOnlyTheBase64Lines) {
  struct {
    std::string pem;
    std::string body;
  } cases[] = {
      {"-----BEGIN CERTIFICATE-----\nQUJD\nREVG\n-----END CERTIFICATE-----\n", "QUJDREVG"},
      // CR LF ends, indented lines, trailing blanks, an empty line before END.
      {"-----BEGIN CERTIFICATE-----\r\n  QUJD \r\n\tREVG\t\r\n\r\n-----END CERTIFICATE-----\r\n", "QUJDREVG"},
      {"QUJD\nREVG", "QUJDREVG"},
      // Unicode space around a line, a line of a no-break space only.
      {"\u00a0QUJD\u3000\n\u00a0\nREVG\u2028", "QUJDREVG"},
      {"", ""},
      {"-----BEGIN X-----\n-----END X-----\n", ""},
      // Several blocks run together.
      {"-----BEGIN A-----\nAA\n-----END A-----\n-----BEGIN B-----\nBB\n-----END B-----\n", "AABB"},
  };
  for (const auto& c : cases) EXPECT_EQ(pemBody(c.pem), c.body) << c.pem;
}

// The rows around multiples of 76 guard the last cut: 152 characters start pieces at 0 and 76 and
// stop, leaving no trailing LF, while 153 start a third piece at 152 that holds one character.
TEST(WrapLines, CutsIntoLinesWithoutOuterLineFeeds) {
  struct {
    std::string text;
    std::size_t width;
    std::string wrapped;
  } cases[] = {
      {"", 76, ""},
      {"abc", 76, "abc"},
      {std::string(76, 'a'), 76, std::string(76, 'a')},
      {std::string(152, 'a'), 76, std::string(76, 'a') + "\n" + std::string(76, 'a')},
      {std::string(153, 'a'), 76, std::string(76, 'a') + "\n" + std::string(76, 'a') + "\na"},
      {"abcdefg", 3, "abc\ndef\ng"},
  };
  for (const auto& c : cases) EXPECT_EQ(wrapLines(c.text, c.width), c.wrapped) << c.text << " " << c.width;
}

// The stand-in package's signature1.xml, a fresh key and a distributor
// certificate issued for it by the test CA, as the certificate service would.
class Signature1 : public ::testing::Test {
 protected:
  // An ASSERT leaves only this function, so the order matters: the certificate is checked before
  // key and distributorPem are filled, and both belong to the same issuing. Signatures made with
  // key verify against distributorPem for that reason.
  static void SetUpTestSuite() {
    auto issued = issueDistributor("1.0#SIGNATURETEST");
    ASSERT_FALSE(issued.certPem.empty());
    key = new privateKey(std::move(issued.key));
    distributorPem = new std::string(std::move(issued.certPem));
    // unzip -p writes the entry's bytes to standard output. run joins standard error to them, so a
    // nonzero status must stop the setup before a message can be taken for part of the document.
    auto doc = run("unzip -p " + quote(sourceDir() / "assets" / "DorvelSamsung.wgt") + " signature1.xml");
    ASSERT_EQ(doc.status, 0);
    standIn = new std::string(doc.output);
  }
  // The pointers have static storage and start as null, so the deletes also hold when the setup
  // stopped before filling them.
  static void TearDownTestSuite() {
    delete key;
    delete distributorPem;
    delete standIn;
  }

  // xmlsecVerifies passes only vd-root.crt as trusted, so the certificate read here travels in the
  // KeyInfo of the document under test, behind the distributor certificate.
  std::string caBody() { return pemBody(readFile(pkiDir() / "vd-ca.crt")); }

  // Checks with the openssl tool that `signature` is RSA-SHA512 PKCS#1 v1.5
  // over `data` for the public key of `certPem`.
  bool opensslVerifies(const std::string& certPem, const std::string& data, const std::string& signatureB64) {
    writeFile(dir / "v-cert.pem", certPem);
    writeFile(dir / "v-data.bin", data);
    writeFile(dir / "v-sig.b64", signatureB64 + "\n");
    // The && chain makes a failed key extraction or decoding end in a nonzero status instead of a
    // check against absent files. -A reads the Base64 as one line, which fits signatureValue's
    // output. The redirection that run appends covers the last command alone, so the output
    // searched below is that of dgst.
    auto r = run("openssl x509 -in " + quote(dir / "v-cert.pem") + " -pubkey -noout > " + quote(dir / "v-pub.pem") +
                 " && openssl base64 -d -A -in " + quote(dir / "v-sig.b64") + " -out " + quote(dir / "v-sig.bin") +
                 " && openssl dgst -sha512 -verify " + quote(dir / "v-pub.pem") + " -signature " +
                 quote(dir / "v-sig.bin") + " " + quote(dir / "v-data.bin"));
    return r.status == 0 && r.output.find("Verified OK") != std::string::npos;
  }

  // The close marker is searched from the open marker on, so an earlier stray one is ignored. A
  // missing marker gives an empty string, the same as an empty element; a comparison of two
  // results therefore proves something only when the markers exist.
  static std::string between(const std::string& s, const std::string& open, const std::string& close) {
    auto b = s.find(open);
    auto e = s.find(close, b);
    if (b == std::string::npos || e == std::string::npos) return {};
    return s.substr(b + open.size(), e - b - open.size());
  }
  static std::string signatureValue(const std::string& doc) {
    std::string v = between(doc, "<SignatureValue>", "</SignatureValue>");
    std::erase(v, '\n');
    return v;
  }
  // Adds no line feeds around the body, so the element's text must begin and end with one for the
  // PEM markers to stand on lines of their own.
  static std::string firstCertificate(const std::string& doc) {
    std::string body = between(doc, "<X509Certificate>", "</X509Certificate>");
    return "-----BEGIN CERTIFICATE-----" + body + "-----END CERTIFICATE-----\n";
  }
  // Steps of the rewrite's own definition of the signed bytes, spelled out.
  static std::string signedBytes(const std::string& doc) {
    std::string si = doc.substr(doc.find("<SignedInfo>"));
    si = si.substr(0, si.find("</SignedInfo>") + 13);
    std::string out;
    // A start tag is 12 characters: 11 are skipped here and one by the loop. At CR LF only the CR
    // is dropped, and the next round copies the LF; a CR without LF stays, as in resignSignature1.
    for (std::size_t i = 0; i < si.size(); ++i) {
      if (si.compare(i, 12, "<SignedInfo>") == 0) {
        out += "<SignedInfo xmlns=\"http://www.w3.org/2000/09/xmldsig#\">";
        i += 11;
      } else if (si.compare(i, 2, "\r\n") != 0) {
        out += si[i];
      }
    }
    return out;
  }

  // xmlsec1 verifies `doc` as signature1.xml of the unpacked stand-in package.
  commandResult xmlsecVerifies(const std::string& doc) {
    // The references name package files such as config.xml by relative URI, so the package is
    // unpacked and xmlsec1 runs inside that folder. The unpacking must come before doc is written:
    // -o overwrites without asking and would put the package's own signature1.xml back.
    auto unpacked = run("cd " + quote(dir.path()) + " && unzip -qo " +
                        quote(sourceDir() / "assets" / "DorvelSamsung.wgt"));
    // EXPECT, since a fatal ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(unpacked.status, 0) << unpacked.output;
    writeFile(dir / "signature1.xml", doc);
    return run("cd " + quote(dir.path()) + " && xmlsec1 --verify --trusted-pem " + quote(pkiDir() / "vd-root.crt") +
               " signature1.xml");
  }

  static privateKey* key;
  static std::string* distributorPem;
  static std::string* standIn;
  tempDir dir;
};
privateKey* Signature1::key;
std::string* Signature1::distributorPem;
std::string* Signature1::standIn;

// Tests the helpers rather than the signer: signedBytes has to reproduce the text behind the
// signature already in the package before the other tests can use it as a yardstick.
TEST_F(Signature1, StandInVerifiesByTheRewriteStepsWithItsFirstCertificate) {
  EXPECT_TRUE(opensslVerifies(firstCertificate(*standIn), signedBytes(*standIn), signatureValue(*standIn)));
}

TEST_F(Signature1, ResignedStandInVerifiesAndKeepsSignedInfoAndSuffix) {
  auto out = resignSignature1(*standIn, key->get(), pemBody(*distributorPem), caBody());
  ASSERT_TRUE(out) << out.error();
  auto verified = xmlsecVerifies(*out);
  EXPECT_EQ(verified.status, 0) << verified.output;
  // Status 0 alone would also fit a document with fewer references. The count shows that all 51
  // digests were checked and still match, which depends on SignedInfo being copied unchanged.
  EXPECT_NE(verified.output.find("SignedInfo References (ok/all): 51/51"), std::string::npos) << verified.output;
  EXPECT_TRUE(opensslVerifies(*distributorPem, signedBytes(*out), signatureValue(*out)));

  EXPECT_EQ(between(*out, "<SignedInfo>", "</SignedInfo>"), between(*standIn, "<SignedInfo>", "</SignedInfo>"));
  EXPECT_EQ(out->substr(0, out->find("<SignatureValue>")), standIn->substr(0, standIn->find("<SignatureValue>")));
  EXPECT_EQ(out->substr(out->find("</KeyInfo>")), standIn->substr(standIn->find("</KeyInfo>")));
  // The output keeps the bare start tag; only the signed bytes carry the namespace.
  EXPECT_EQ(out->find("<SignedInfo xmlns"), std::string::npos);
}

TEST_F(Signature1, ReplacementBlockLayout) {
  std::string dist = pemBody(*distributorPem), ca = caBody();
  auto out = resignSignature1(*standIn, key->get(), dist, ca);
  ASSERT_TRUE(out);
  std::string block = out->substr(out->find("<SignatureValue>"));
  block = block.substr(0, block.find("</KeyInfo>") + 10);
  std::string sig = signatureValue(*out);
  // 344 Base64 characters encode a 256-byte signature: 86 groups of three bytes, the last one
  // padded, times four. Wrapped at 76 they make four full lines and one of 40, hence the cuts at
  // 76, 152, 228 and 304 below. A key of another size changes these numbers.
  ASSERT_EQ(sig.size(), 344u);
  std::string expected = "<SignatureValue>\n" + sig.substr(0, 76) + "\n" + sig.substr(76, 76) + "\n" +
                         sig.substr(152, 76) + "\n" + sig.substr(228, 76) + "\n" + sig.substr(304) +
                         "\n</SignatureValue>\n<KeyInfo>\n<X509Data>\n<X509Certificate>\n" + wrapLines(dist, 76) +
                         "\n</X509Certificate>\n<X509Certificate>\n" + wrapLines(ca, 76) +
                         "\n</X509Certificate>\n</X509Data>\n</KeyInfo>";
  EXPECT_EQ(block, expected);
}

// XML parsers read CR LF as LF, so xmlsec1 checks exactly the folding rule.
TEST_F(Signature1, CRLFSignedInfoIsSignedAsLFAndKeptInTheOutput) {
  std::string crlf;
  for (char c : *standIn) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  auto out = resignSignature1(crlf, key->get(), pemBody(*distributorPem), caBody());
  ASSERT_TRUE(out) << out.error();
  // Shows that the folding touches only the bytes being signed; without CR LF left in the output,
  // the verification below would not exercise the rule.
  EXPECT_NE(between(*out, "<SignedInfo>", "</SignedInfo>").find("\r\n"), std::string::npos);
  auto verified = xmlsecVerifies(*out);
  EXPECT_EQ(verified.status, 0) << verified.output;
}

// The region runs from the first start tag to the first end tag, so it stops after "y", and "z"
// with the later tags stays outside. Both start tags inside it get the namespace in the signed
// bytes, while the output keeps them bare.
TEST_F(Signature1, EverySignedInfoStartTagInTheRegionGetsTheNamespace) {
  const std::string& x = signedInfoMethods;
  std::string doc = "<a><SignedInfo>" + x + "<SignedInfo>y</SignedInfo>z</SignedInfo><SignedInfo>"
                    "<SignatureValue>old</SignatureValue><KeyInfo>old</KeyInfo>tail";
  auto out = resignSignature1(doc, key->get(), "", "");
  ASSERT_TRUE(out) << out.error();
  const std::string ns = "<SignedInfo xmlns=\"http://www.w3.org/2000/09/xmldsig#\">";
  EXPECT_TRUE(opensslVerifies(*distributorPem, ns + x + ns + "y</SignedInfo>", signatureValue(*out)));
  EXPECT_TRUE(out->starts_with("<a><SignedInfo>" + x + "<SignedInfo>y</SignedInfo>z</SignedInfo><SignedInfo><SignatureValue>\n"));
  EXPECT_TRUE(out->ends_with("</KeyInfo>tail"));
  // Empty certificate bodies leave an empty line inside each element.
  EXPECT_NE(out->find("<X509Certificate>\n\n</X509Certificate>\n<X509Certificate>\n\n</X509Certificate>"),
            std::string::npos);
}

// A SignedInfo that the re-signer would sign wrongly is refused, not
// re-signed: another declared method (a TV hashes by the declaration), or a
// text that canonicalisation would change (a TV signs other bytes than
// ours). Each row changes the stand-in's signature1.xml once.
TEST_F(Signature1, RefusesASignedInfoItWouldSignWrongly) {
  const std::string sha512 = "http://www.w3.org/2001/04/xmldsig-more#rsa-sha512";
  const std::string methodTag = "<SignatureMethod Algorithm=\"" + sha512 + "\"></SignatureMethod>";
  const std::string excC14N = "http://www.w3.org/2001/10/xml-exc-c14n#";
  const std::string digestTag = "<DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha512\"></DigestMethod>";
  const std::string method = "signature1.xml imza yöntemi RSA-SHA512 değil: ";
  const std::string c14n = "signature1.xml kurallılaştırma yöntemi Exclusive C14N değil: ";
  const std::string form = "signature1.xml içindeki SignedInfo kurallı biçimde değil: ";
  ASSERT_NE(standIn->find(methodTag), std::string::npos);
  ASSERT_NE(standIn->find(digestTag), std::string::npos);
  ASSERT_NE(standIn->find("<Reference URI=\"config.xml\">"), std::string::npos);
  // Each row must pass the checks that come before the one it aims at. The empty-element
  // SignatureMethod still declares the right Algorithm, so it fails only in the form check; its
  // tag is exactly 80 bytes, the longest that the message shows uncut.
  struct {
    std::string name, from, to, error;  // first `from` of the stand-in replaced by `to`
  } cases[] = {
      {"RSA-SHA256", sha512, "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256",
       method + "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256"},
      {"RSA-SHA1", sha512, "http://www.w3.org/2000/09/xmldsig#rsa-sha1",
       method + "http://www.w3.org/2000/09/xmldsig#rsa-sha1"},
      {"no SignatureMethod", methodTag + "\n", "", method + "SignatureMethod yok"},
      {"no Algorithm", methodTag, "<SignatureMethod></SignatureMethod>", method + "Algorithm yok"},
      // Only SignedInfo counts: the same element after it does not.
      {"SignatureMethod after SignedInfo", methodTag + "\n", "", method + "SignatureMethod yok"},
      {"inclusive C14N", excC14N, "http://www.w3.org/TR/2001/REC-xml-c14n-20010315",
       c14n + "http://www.w3.org/TR/2001/REC-xml-c14n-20010315"},
      {"exclusive C14N with comments", excC14N + "\"", excC14N + "WithComments\"",
       c14n + "http://www.w3.org/2001/10/xml-exc-c14n#WithComments"},
      {"empty-element SignatureMethod", methodTag, "<SignatureMethod Algorithm=\"" + sha512 + "\"/>",
       form + "boş öğe etiketi: <SignatureMethod Algorithm=\"" + sha512 + "\"/>"},
      {"empty-element DigestMethod", digestTag, "<DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha512\"/>",
       form + "boş öğe etiketi: <DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha512\"/>"},
      {"comment", "<Reference URI=\"config.xml\">", "<!-- config --><Reference URI=\"config.xml\">",
       form + "yorum: <!-- config -->"},
      {"single quotes", "<Reference URI=\"config.xml\">", "<Reference URI='config.xml'>",
       form + "çift tırnaksız öznitelik değeri: <Reference URI='config.xml'>"},
      {"line break in a tag", "<Reference URI=\"config.xml\">", "<Reference\nURI=\"config.xml\">",
       form + "etiket içinde boşluk: <Reference\nURI=\"config.xml\">"},
      {"blank before the end", "<Reference URI=\"config.xml\">", "<Reference URI=\"config.xml\" >",
       form + "etiket içinde boşluk: <Reference URI=\"config.xml\" >"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string doc = *standIn;
    doc.replace(doc.find(c.from), c.from.size(), c.to);
    // The row's name is the switch here, so renaming the row needs the same change in this line.
    // Otherwise it silently repeats the "no SignatureMethod" row, which expects the same error. 13
    // is the length of the end tag.
    if (c.name == "SignatureMethod after SignedInfo") doc.insert(doc.find("</SignedInfo>") + 13, "\n" + methodTag);
    auto out = resignSignature1(doc, key->get(), pemBody(*distributorPem), caBody());
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), c.error);
  }
  // The stand-in itself, also with CR LF ends, is taken as it is.
  std::string crlf;
  for (char ch : *standIn) {
    if (ch == '\n') crlf += '\r';
    crlf += ch;
  }
  EXPECT_TRUE(resignSignature1(*standIn, key->get(), "A", "B"));
  EXPECT_TRUE(resignSignature1(crlf, key->get(), "A", "B"));
}

// The rows expecting noKeyInfo carry both method elements, since they have to get through
// checkSignedInfo and the signing first. In the last one, SignatureValue opens before SignedInfo
// ends, although its tag passes the form check.
TEST_F(Signature1, Failures) {
  const std::string noSignedInfo = "signature1.xml içinde <SignedInfo> bulunamadı";
  const std::string noKeyInfo = "signature1.xml içinde SignatureValue/KeyInfo bulunamadı";
  const std::string si = "<SignedInfo>" + signedInfoMethods + "</SignedInfo>";
  const std::string kv = "<SignatureValue>v</SignatureValue><KeyInfo>k</KeyInfo>";
  struct {
    std::string doc;
    std::string error;
  } cases[] = {
      {kv, noSignedInfo},
      {"<SignedInfo>s" + kv, noSignedInfo},
      {"s</SignedInfo>" + kv, noSignedInfo},
      {"</SignedInfo><SignedInfo>" + kv, noSignedInfo},  // end before start
      {"", noSignedInfo},                                // both missing: the first message
      {si + "<KeyInfo>k</KeyInfo>", noKeyInfo},
      {si + "<SignatureValue>v</SignatureValue><KeyInfo>k", noKeyInfo},
      {si + "</KeyInfo><SignatureValue>v", noKeyInfo},  // end before start
      // The replaced region would start inside the signed one.
      {"<SignedInfo>" + signedInfoMethods + "<SignatureValue>v</SignedInfo></SignatureValue><KeyInfo>k</KeyInfo>",
       noKeyInfo},
  };
  for (const auto& c : cases) {
    auto out = resignSignature1(c.doc, key->get(), "A", "B");
    ASSERT_FALSE(out) << c.doc;
    EXPECT_EQ(out.error(), c.error) << c.doc;
  }
  // Signing comes before the KeyInfo markers are looked for.
  auto shortKey = loadKey(testdataDir() / "short-512.key");
  auto out = resignSignature1(si, shortKey.get(), "A", "B");
  ASSERT_FALSE(out);
  EXPECT_NE(out.error().find("digest too big"), std::string::npos) << out.error();
  // The same key with no SignedInfo gives the marker error, so that check runs before signing.
  out = resignSignature1("nothing", shortKey.get(), "A", "B");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), noSignedInfo);
}

}  // namespace
}  // namespace dorvel::signer
