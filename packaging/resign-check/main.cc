// The release check's trial re-sign: the product's own re-signer run on a
// release package, as every user's install runs it, with a throwaway key
// and distributor certificate. A package the re-signer refuses (a
// SignedInfo it cannot sign as it stands, a missing signature file, …)
// would fail every install after the user signed in; the release check
// stops it before the build. The re-signed bytes are discarded.
//
//   dorvel-resign-check PACKAGE CA.crt KEY.pem DISTRIBUTOR.crt
//
// Exit status 0 and nothing printed when the package re-signs, 1 with the
// re-signer's own message on standard error otherwise, 2 for bad use.
#include <openssl/bio.h>
#include <openssl/pem.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "signer/resign_wgt.h"

namespace {

bool slurp(const char* path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

int fail(const std::string& message, int status = 1) {
  std::fprintf(stderr, "%s\n", message.c_str());
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return fail("usage: dorvel-resign-check PACKAGE CA.crt KEY.pem DISTRIBUTOR.crt", 2);
  std::string package, ca, keyText, cert;
  for (auto [path, out] : {std::pair{argv[1], &package}, {argv[2], &ca}, {argv[3], &keyText}, {argv[4], &cert}})
    if (!slurp(path, *out)) return fail(std::string("cannot read ") + path, 2);
  std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_mem_buf(keyText.data(), static_cast<int>(keyText.size())),
                                               &BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      in ? PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr) : nullptr, &EVP_PKEY_free);
  if (!key) return fail(std::string("not a PEM private key: ") + argv[3], 2);
  auto resigned = dorvel::signer::resignWGT(package, ca, key.get(), cert);
  if (!resigned) return fail(resigned.error());
  return 0;
}
