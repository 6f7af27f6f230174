// A throw-away RSA key and certificate texts for the re-signing fuzz
// targets. 1024 bits: the targets fuzz the document handling, not RSA, and
// a short key keeps each run fast.
#pragma once

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstdlib>
#include <string_view>

namespace dorvel::fuzz {

inline EVP_PKEY* signingKey() {
  static EVP_PKEY* key = [] {
    EVP_PKEY* k = EVP_RSA_gen(1024);
    if (k == nullptr) std::abort();
    return k;
  }();
  return key;
}

inline constexpr std::string_view distributorPem =
    "-----BEGIN CERTIFICATE-----\r\nTUlJQmRpc3RyaWJ1dG9y\r\n  ZGlzdHJpYnV0b3I=  \r\n-----END CERTIFICATE-----\r\n";
inline constexpr std::string_view caPem =
    "-----BEGIN CERTIFICATE-----\nTUlJQmNh\nY2E=\n-----END CERTIFICATE-----\n";

}  // namespace dorvel::fuzz
