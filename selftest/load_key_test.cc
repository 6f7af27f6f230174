#include "selftest/load_key.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "selftest/files.h"

namespace dorvel::selftest {
namespace {

class LoadKeyTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/loadkey-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string put(const std::string& name, const std::string& bytes) {
    std::string path = dir_ + "/" + name;
    EXPECT_TRUE(writeFile(path, bytes));
    return path;
  }

  static std::string pkcs8(EVP_PKEY* key) {
    unsigned char* der = nullptr;
    PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key);
    int n = i2d_PKCS8_PRIV_KEY_INFO(info, &der);
    std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(n));
    OPENSSL_free(der);
    PKCS8_PRIV_KEY_INFO_free(info);
    return out;
  }

  std::string dir_;
};

TEST_F(LoadKeyTest, ReadsDerPkcs8Rsa) {
  signer::privateKey rsa(EVP_RSA_gen(2048));
  auto got = loadKey(put("rsa.der", pkcs8(rsa.get())));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(EVP_PKEY_get_base_id(got->get()), EVP_PKEY_RSA);
  EXPECT_EQ(EVP_PKEY_eq(got->get(), rsa.get()), 1);
}

TEST_F(LoadKeyTest, Refusals) {
  signer::privateKey rsa(EVP_RSA_gen(2048));
  signer::privateKey ec(EVP_EC_gen("P-256"));
  signer::privateKey ed(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));

  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, rsa.get(), nullptr, nullptr, 0, nullptr, nullptr);
  char* pemData = nullptr;
  long pemLen = BIO_get_mem_data(bio, &pemData);
  std::string pem(pemData, static_cast<std::size_t>(pemLen));
  BIO_free(bio);

  unsigned char* pkcs1 = nullptr;
  int n = i2d_PrivateKey(rsa.get(), &pkcs1);  // RSAPrivateKey, not PKCS#8
  std::string traditional(reinterpret_cast<char*>(pkcs1), static_cast<std::size_t>(n));
  OPENSSL_free(pkcs1);

  EXPECT_EQ(loadKey(put("ec.der", pkcs8(ec.get()))).error(), "not an RSA key");
  EXPECT_EQ(loadKey(put("ed.der", pkcs8(ed.get()))).error(), "not an RSA key");
  for (auto [name, bytes] : {std::pair{"pem", pem}, std::pair{"pkcs1", traditional},
                             std::pair{"empty", std::string()}, std::pair{"junk", std::string("not a key")},
                             std::pair{"trailing", pkcs8(rsa.get()) + "x"}}) {
    auto got = loadKey(put(name, bytes));
    ASSERT_FALSE(got) << name;
    EXPECT_TRUE(got.error().starts_with("PKCS#8: ")) << name << ": " << got.error();
  }
  EXPECT_EQ(loadKey(dir_ + "/missing").error(), "open " + dir_ + "/missing: No such file or directory");
  EXPECT_EQ(loadKey(dir_).error(), "read " + dir_ + ": Is a directory");
}

TEST_F(LoadKeyTest, WriteFileCreates0644AndEmpties) {
  std::string path = put("out", "long old content");
  ::chmod(path.c_str(), 0600);
  ASSERT_TRUE(writeFile(path, "new"));
  EXPECT_EQ(*readFile(path), "new");
  std::string fresh = dir_ + "/fresh";
  ::umask(022);
  ASSERT_TRUE(writeFile(fresh, "x"));
  EXPECT_EQ(std::filesystem::status(fresh).permissions(), std::filesystem::perms(0644));
  EXPECT_EQ(writeFile(dir_ + "/no/such/dir", "x").error(), "open " + dir_ + "/no/such/dir: No such file or directory");
}

}  // namespace
}  // namespace dorvel::selftest
