#include "signer/key.h"

#include <openssl/rsa.h>

#include "signer/crypto.h"

namespace dorvel::signer {

std::expected<privateKey, std::string> newDistributorKey() {
  // EVP_RSA_gen draws from OpenSSL's default DRBG, seeded by the system's
  // cryptographic random source.
  privateKey key(EVP_RSA_gen(2048));
  if (!key) return std::unexpected(opensslError("RSA key generation failed"));
  return key;
}

}  // namespace dorvel::signer
