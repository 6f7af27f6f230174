// RSA keys as owned OpenSSL objects.
#pragma once

#include <openssl/evp.h>

#include <expected>
#include <memory>
#include <string>

namespace dorvel::signer {

struct pkeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using privateKey = std::unique_ptr<EVP_PKEY, pkeyDeleter>;

// A fresh 2048-bit RSA key from the system's cryptographic random source.
std::expected<privateKey, std::string> newDistributorKey();

}  // namespace dorvel::signer
