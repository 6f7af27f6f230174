// The distributor certificate signing request (PKCS#10, hand-built DER).
#pragma once

#include <openssl/evp.h>

#include <expected>
#include <string>
#include <string_view>

namespace dorvel::signer {

// PEM text of the request for `duid` and `email`, signed with `key`
// (SHA-512, PKCS#1 v1.5). Fails with "TV DUID boş olamaz" on a blank DUID.
std::expected<std::string, std::string> generateDistributorCSR(EVP_PKEY* key, std::string_view email,
                                                               std::string_view duid);

}  // namespace dorvel::signer
