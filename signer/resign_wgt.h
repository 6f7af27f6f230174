// Re-signing the application package for one TV, in memory.
#pragma once

#include <openssl/evp.h>

#include <expected>
#include <string>
#include <string_view>

namespace dorvel::signer {

// A new archive with the same entries, "signature1.xml" re-signed with `key`
// and carrying the distributor certificate followed by the CA certificate.
std::expected<std::string, std::string> resignWGT(std::string_view package, std::string_view caPem,
                                                  EVP_PKEY* key, std::string_view distributorPem);

}  // namespace dorvel::signer
