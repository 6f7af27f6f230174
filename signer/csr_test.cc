#include "signer/csr.h"

#include <gtest/gtest.h>

#include "signer/test_util.h"

namespace dorvel::signer {
namespace {

using namespace testing;

class DistributorCSR : public ::testing::Test {
 protected:
  void SetUp() override {
    key = loadKey(testdataDir() / "csr-test.key");
    ASSERT_TRUE(key);
  }
  // What `openssl req` makes of a request: verified signature and the text dump.
  commandResult opensslShows(const std::string& pem) {
    writeFile(dir / "r.csr", pem);
    return run("openssl req -in " + quote(dir / "r.csr") + " -noout -verify -text -nameopt RFC2253");
  }
  privateKey key;
  tempDir dir;
};

// Frozen bytes of a request from the fixed test key; the signature scheme is
// deterministic, so any change to the layout shows up here.
TEST_F(DistributorCSR, MatchesGoldenBytes) {
  auto pem = generateDistributorCSR(key.get(), "dev@example.com", "1.0#ABCDEFGHIJKLM");
  ASSERT_TRUE(pem) << pem.error();
  EXPECT_EQ(*pem, readFile(testdataDir() / "csr-golden.pem"));
}

TEST_F(DistributorCSR, OpenSSLVerifiesItAndShowsSubjectAndURIs) {
  auto pem = generateDistributorCSR(key.get(), "  dev@example.com\n", " \n1.0#ABCDEFGHIJKLM\t\n");
  ASSERT_TRUE(pem) << pem.error();
  auto shown = opensslShows(*pem);
  ASSERT_EQ(shown.status, 0) << shown.output;
  EXPECT_NE(shown.output.find("Certificate request self-signature verify OK"), std::string::npos)
      << shown.output;
  EXPECT_NE(shown.output.find("Signature Algorithm: sha512WithRSAEncryption"), std::string::npos);
  // RFC 2253 lists the attributes last first: the e-mail, then the five empty ones, then TizenSDK.
  EXPECT_NE(shown.output.find("Subject: emailAddress=dev@example.com,C=,ST=,L=,O=,OU=,CN=TizenSDK"),
            std::string::npos)
      << shown.output;
  EXPECT_NE(shown.output.find("URI:URN:tizen:packageid=, URI:URN:tizen:deviceid=1.0#ABCDEFGHIJKLM\n"),
            std::string::npos)
      << shown.output;
  EXPECT_NE(shown.output.find("Public-Key: (2048 bit)"), std::string::npos);
}

TEST_F(DistributorCSR, UnicodeSpaceAroundEmailAndDUIDIsTrimmed) {
  auto pem = generateDistributorCSR(key.get(), "\u00a0dev@example.com\u3000", "\u2007DUID1\u00a0");
  ASSERT_TRUE(pem) << pem.error();
  EXPECT_EQ(*pem, *generateDistributorCSR(key.get(), "dev@example.com", "DUID1"));
  // An overlong form of a space is not a space: it stays in the request.
  auto overlong = generateDistributorCSR(key.get(), "dev@example.com", "\xc0\xa0" "DUID1");
  ASSERT_TRUE(overlong) << overlong.error();
  EXPECT_NE(*overlong, *pem);
}

TEST_F(DistributorCSR, EmptyEmailIsAnEmptyIA5String) {
  auto pem = generateDistributorCSR(key.get(), "\u00a0", "DUID1");
  ASSERT_TRUE(pem) << pem.error();
  writeFile(dir / "r.csr", *pem);
  auto parsed = run("openssl asn1parse -in " + quote(dir / "r.csr"));
  ASSERT_EQ(parsed.status, 0) << parsed.output;
  EXPECT_NE(parsed.output.find(":emailAddress\n"), std::string::npos) << parsed.output;
  EXPECT_NE(parsed.output.find("hl=2 l=   0 prim: IA5STRING         :\n"), std::string::npos)
      << parsed.output;
  EXPECT_EQ(opensslShows(*pem).status, 0);
}

TEST_F(DistributorCSR, ArmourHas64CharacterLinesAndEndsWithLF) {
  auto pem = generateDistributorCSR(key.get(), "dev@example.com", "DUID");
  ASSERT_TRUE(pem);
  ASSERT_TRUE(pem->starts_with("-----BEGIN CERTIFICATE REQUEST-----\n"));
  ASSERT_TRUE(pem->ends_with("\n-----END CERTIFICATE REQUEST-----\n"));
  std::istringstream lines(*pem);
  std::string line;
  std::vector<std::size_t> lengths;
  while (std::getline(lines, line)) lengths.push_back(line.size());
  for (std::size_t i = 1; i + 2 < lengths.size(); ++i) EXPECT_EQ(lengths[i], 64u) << i;
  EXPECT_GT(lengths[lengths.size() - 2], 0u);
  EXPECT_LE(lengths[lengths.size() - 2], 64u);
}

// An e-mail length that makes the Base64 text an exact multiple of 64
// characters: no empty line before the END line.
TEST_F(DistributorCSR, Base64OfWholeLinesHasNoEmptyLine) {
  bool seen = false;
  for (int n = 1; n < 60 && !seen; ++n) {
    auto pem = generateDistributorCSR(key.get(), std::string(n, 'e') + "@x", "DUID");
    ASSERT_TRUE(pem);
    std::string body = pem->substr(36, pem->size() - 36 - 34);
    std::size_t chars = body.size() - std::count(body.begin(), body.end(), '\n');
    if (chars % 64 != 0) continue;
    seen = true;
    EXPECT_EQ(pem->find("\n\n"), std::string::npos);
    EXPECT_EQ(opensslShows(*pem).status, 0);
  }
  EXPECT_TRUE(seen);
}

TEST_F(DistributorCSR, SameInputsGiveSameText) {
  auto a = generateDistributorCSR(key.get(), "a@b", "D");
  auto b = generateDistributorCSR(key.get(), "a@b", "D");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
}

TEST_F(DistributorCSR, Failures) {
  for (const char* duid : {"", "   ", " \n\t\r ", "\u00a0", "\u3000\u2003 \u00a0"}) {
    auto r = generateDistributorCSR(key.get(), "a@b", duid);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "TV DUID boş olamaz");
  }
  // A key too short for a SHA-512 DigestInfo: OpenSSL's own error passes on.
  auto shortKey = loadKey(testdataDir() / "short-512.key");
  ASSERT_TRUE(shortKey);
  auto r = generateDistributorCSR(shortKey.get(), "a@b", "DUID");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("digest too big"), std::string::npos) << r.error();
}

TEST(DistributorKey, IsFreshRSA2048WithA294ByteSubjectPublicKeyInfo) {
  auto a = newDistributorKey();
  auto b = newDistributorKey();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(EVP_PKEY_get_base_id(a->get()), EVP_PKEY_RSA);
  EXPECT_EQ(EVP_PKEY_get_bits(a->get()), 2048);
  EXPECT_EQ(i2d_PUBKEY(a->get(), nullptr), 294);
  EXPECT_NE(EVP_PKEY_eq(a->get(), b->get()), 1);
}

}  // namespace
}  // namespace dorvel::signer
