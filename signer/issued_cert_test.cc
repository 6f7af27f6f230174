#include "signer/issued_cert.h"

#include <gtest/gtest.h>

#include "signer/csr.h"
#include "signer/test_util.h"

namespace dorvel::signer {
namespace {

using namespace testing;

// One request made by the installer, and certificates for it (or for
// another request) from the embedded CA, from another CA, and from a CA
// that has the embedded CA's very name but a key of its own.
TEST(CheckIssuedCert, OnlyTheEmbeddedCAForTheRequestsKeyIsTaken) {
  tempDir d;
  auto key = newDistributorKey();
  auto otherKey = newDistributorKey();
  ASSERT_TRUE(key && otherKey);
  auto csr = generateDistributorCSR(key->get(), "dev@example.com", "1.0#ISSUEDCHECK");
  auto otherCSR = generateDistributorCSR(otherKey->get(), "dev@example.com", "1.0#ISSUEDCHECK");
  ASSERT_TRUE(csr && otherCSR);
  writeFile(d / "r.csr", *csr);
  writeFile(d / "other.csr", *otherCSR);
  const std::string caPem = readFile(sourceDir() / "assets" / "vd_tizen_dev_public2.crt");
  const std::string caName = "CN=VD DEVELOPER Public CA Class,OU=VD,O=Samsung Electronics,C=KR";

  // A CA under the embedded CA's name with a key of its own, as a re-issued
  // CA would be; and an unrelated one (the loopback HTTPS test CA).
  auto made = run("cd " + quote(d.path()) +
                  " && openssl req -x509 -newkey rsa:2048 -nodes -keyout twin.key -out twin.crt -days 2 -sha512"
                  " -subj '/C=KR/O=Samsung Electronics/OU=VD/CN=VD DEVELOPER Public CA Class'");
  ASSERT_EQ(made.status, 0) << made.output;
  auto issue = [&](const std::string& req, const std::string& caCrt, const std::string& caKey) {
    auto r = run("openssl x509 -req -in " + quote(d / req) + " -CA " + quote(caCrt) + " -CAkey " + quote(caKey) +
                 " -set_serial 0x41020304050607 -days 2 -sha512");
    EXPECT_EQ(r.status, 0) << r.output;
    return r.output;
  };
  const std::string vdCrt = (pkiDir() / "vd-ca.crt").string(), vdKey = (pkiDir() / "vd-ca.key").string();
  const std::string unusable = std::string(issuedCertUnusable) + "\n";
  struct {
    std::string name, certPem, error;  // empty error: taken
  } cases[] = {
      {"the embedded CA, the request's key", issue("r.csr", vdCrt, vdKey), ""},
      {"another CA", issue("r.csr", (pkiDir() / "https-ca.crt").string(), (pkiDir() / "https-ca.key").string()),
       unusable + "sertifikayı veren: CN=Dorvel Test HTTPS CA,O=Dorvel Test; beklenen: " + caName},
      {"another CA with the same name", issue("r.csr", (d / "twin.crt").string(), (d / "twin.key").string()),
       unusable + "sertifika, aynı adı taşıyan başka bir yetkilinin anahtarıyla imzalanmış: " + caName},
      {"another key", issue("other.csr", vdCrt, vdKey),
       unusable + "sertifikadaki açık anahtar, sertifika isteğindeki anahtar değil"},
      {"no certificate", "-----BEGIN CERTIFICATE-----\nQUJD\n-----END CERTIFICATE-----\n",
       unusable + "Samsung'un gönderdiği sertifika okunamadı"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto checked = checkIssuedCert(c.certPem, caPem, *csr);
    if (c.error.empty()) {
      EXPECT_TRUE(checked) << checked.error();
    } else {
      ASSERT_FALSE(checked);
      // OpenSSL's reason may follow a reading error.
      EXPECT_TRUE(checked.error() == c.error || checked.error().starts_with(c.error + ": ")) << checked.error();
    }
  }
}

// The device ids a certificate names, against the TV's DUID: the
// installer's own request (one id), a certificate that lists several TVs,
// one without any, and near misses, which a TV refuses as well.
TEST(CheckCertDeviceID, TheTVsDUIDMustBeAmongTheCertificatesDeviceIDs) {
  tempDir d;
  auto key = newDistributorKey();
  ASSERT_TRUE(key);
  auto csr = generateDistributorCSR(key->get(), "dev@example.com", "1.0#DEVICEIDTV1");
  ASSERT_TRUE(csr);
  writeFile(d / "r.csr", *csr);
  // "#" begins a comment in OpenSSL's configuration files.
  writeFile(d / "two.ext",
            "subjectAltName = URI:URN:tizen:deviceid=1.0\\#OTHERTV0001, URI:URN:tizen:deviceid=1.0\\#DEVICEIDTV1\n");
  auto issue = [&](const std::string& how) {
    auto r = run("openssl x509 -req -in " + quote(d / "r.csr") + " -CA " + quote(pkiDir() / "vd-ca.crt") +
                 " -CAkey " + quote(pkiDir() / "vd-ca.key") + " -set_serial 0x41020304050608 -days 2 -sha512 " + how);
    EXPECT_EQ(r.status, 0) << r.output;
    return r.output;
  };
  const std::string own = issue("-copy_extensions copy"), two = issue("-extfile " + quote(d / "two.ext")),
                    none = issue("");
  const std::string refused = std::string(certNotForThisTV) + "\nsertifikadaki TV kimlikleri (DUID): ";
  struct {
    std::string name, certPem, duid, error;  // empty error: taken
  } cases[] = {
      {"the request's own DUID", own, "1.0#DEVICEIDTV1", ""},
      {"one of two TVs", two, "1.0#DEVICEIDTV1", ""},
      {"another TV", own, "1.0#DEVICEIDTV2", refused + "1.0#DEVICEIDTV1; bu TV: 1.0#DEVICEIDTV2"},
      {"a longer DUID", own, "1.0#DEVICEIDTV10", refused + "1.0#DEVICEIDTV1; bu TV: 1.0#DEVICEIDTV10"},
      {"another case", own, "1.0#deviceidtv1", refused + "1.0#DEVICEIDTV1; bu TV: 1.0#deviceidtv1"},
      {"neither of two", two, "1.0#THIRDTV0001",
       refused + "1.0#OTHERTV0001, 1.0#DEVICEIDTV1; bu TV: 1.0#THIRDTV0001"},
      {"no device ids", none, "1.0#DEVICEIDTV1", refused + "yok; bu TV: 1.0#DEVICEIDTV1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto checked = checkCertDeviceID(c.certPem, c.duid);
    EXPECT_EQ(checked ? "" : checked.error(), c.error);
  }
}

// The answer is read once: its first certificate block alone.
TEST(FirstCertificatePEM, TheFirstBlockAlone) {
  const std::string a = "-----BEGIN CERTIFICATE-----\nQUFB\n-----END CERTIFICATE-----";
  const std::string b = "-----BEGIN CERTIFICATE-----\nQkJC\n-----END CERTIFICATE-----\n";
  struct {
    std::string name, answer, pem;
  } cases[] = {
      {"one", a + "\n", a + "\n"},
      {"no line end after it", a, a + "\n"},
      {"a CA after it", a + "\n" + b, a + "\n"},
      {"text before and after it", "Issued:\nsubject=x\n" + a + "\ntrailer\n", a + "\n"},
      {"CR LF line ends", "-----BEGIN CERTIFICATE-----\r\nQUFB\r\n-----END CERTIFICATE-----\r\n", a + "\n"},
      {"a request's block is no certificate",
       "-----BEGIN CERTIFICATE REQUEST-----\nQUFB\n-----END CERTIFICATE REQUEST-----\n", ""},
      {"cut off", "-----BEGIN CERTIFICATE-----\nQUFB\n", ""},
      {"nothing", "BEGIN CERTIFICATE", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(firstCertificatePEM(c.answer), c.pem) << c.name;
}

}  // namespace
}  // namespace dorvel::signer
