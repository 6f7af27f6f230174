// Helpers for the signer's tests: files, temporary folders, child processes
// (the independent verifiers: openssl, xmlsec1, python3) and test keys.
#pragma once

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "signer/csr.h"
#include "signer/key.h"

namespace dorvel::signer::testing {

inline std::filesystem::path sourceDir() {
  const char* dir = std::getenv("DORVEL_SOURCE_DIR");
  return dir ? std::filesystem::path(dir) : std::filesystem::path(DORVEL_TEST_SOURCE_DIR);
}

inline std::filesystem::path pkiDir() { return sourceDir() / "testing" / "pki"; }
inline std::filesystem::path testdataDir() { return sourceDir() / "signer" / "testdata"; }

inline std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void writeFile(const std::filesystem::path& p, std::string_view data) {
  std::ofstream out(p, std::ios::binary);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// A fresh folder, removed with everything in it at the end of the scope.
class tempDir {
 public:
  tempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "signer-test-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~tempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  tempDir(const tempDir&) = delete;
  tempDir& operator=(const tempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

struct commandResult {
  int status = -1;     // exit status, -1 when it did not exit normally
  std::string output;  // standard output and standard error together
};

// Runs `command` through the shell, capturing both output streams.
inline commandResult run(const std::string& command) {
  commandResult r;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  int raw = ::pclose(p);
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return r;
}

// Appends instead of `"'" + s + "'"`: GCC 12 at -O3 reports a false
// -Wrestrict overlap inside the inlined string insert of the latter.
inline std::string quote(const std::filesystem::path& p) {
  std::string q(1, '\'');
  q += p.string();
  q += '\'';
  return q;
}

inline privateKey loadKey(const std::filesystem::path& p) {
  std::string pem = readFile(p);
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  privateKey key(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  return key;
}

inline std::string savePrivateKey(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(len));
  BIO_free(bio);
  return out;
}

// A fresh distributor key and the certificate the test CA issues for it, as
// the certificate service would. Failures are reported to the running test;
// the certificate is empty then.
struct issuedDistributor {
  privateKey key;
  std::string certPem;
};

inline issuedDistributor issueDistributor(const std::string& duid) {
  issuedDistributor out;
  auto k = newDistributorKey();
  EXPECT_TRUE(k);
  if (!k) return out;
  auto csr = generateDistributorCSR(k->get(), "dev@example.com", duid);
  EXPECT_TRUE(csr);
  if (!csr) return out;
  tempDir d;
  writeFile(d / "r.csr", *csr);
  auto issued = run("bash " + quote(pkiDir() / "issue-distributor.sh") + " " + quote(d / "r.csr"));
  EXPECT_EQ(issued.status, 0) << issued.output;
  if (issued.status != 0) return out;
  out.key = std::move(*k);
  out.certPem = std::move(issued.output);
  return out;
}

// The two method elements that a SignedInfo must declare, in canonical
// form, for the re-signer to take it: the smallest usable SignedInfo
// content.
inline const std::string signedInfoMethods =
    "<CanonicalizationMethod Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"></CanonicalizationMethod>"
    "<SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha512\"></SignatureMethod>";

inline std::string hex(std::string_view bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

}  // namespace dorvel::signer::testing
