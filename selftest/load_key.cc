#include "selftest/load_key.h"

#include <openssl/err.h>
#include <openssl/x509.h>

#include <memory>

#include "selftest/files.h"

namespace dorvel::selftest {
namespace {

struct p8Free {
  void operator()(PKCS8_PRIV_KEY_INFO* p) const { PKCS8_PRIV_KEY_INFO_free(p); }
};

std::string parserError() {
  unsigned long e = ERR_peek_last_error();
  ERR_clear_error();
  if (e == 0) return "PKCS#8: malformed private key";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return std::string("PKCS#8: ") + buf;
}

}  // namespace

std::expected<signer::privateKey, std::string> loadKey(const std::string& path) {
  auto bytes = readFile(path);
  if (!bytes) return std::unexpected(bytes.error());

  ERR_clear_error();
  const auto* p = reinterpret_cast<const unsigned char*>(bytes->data());
  std::unique_ptr<PKCS8_PRIV_KEY_INFO, p8Free> info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(bytes->size())));
  if (!info) return std::unexpected(parserError());
  if (p != reinterpret_cast<const unsigned char*>(bytes->data()) + bytes->size()) {
    return std::unexpected(std::string("PKCS#8: trailing data after the key"));
  }
  signer::privateKey key(EVP_PKCS82PKEY(info.get()));
  if (!key) return std::unexpected(parserError());
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) return std::unexpected(std::string("not an RSA key"));
  return key;
}

}  // namespace dorvel::selftest
