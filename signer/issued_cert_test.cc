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

}  // namespace
}  // namespace dorvel::signer
