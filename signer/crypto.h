// The few OpenSSL services the signer needs, with errors as text.
#pragma once

#include <openssl/evp.h>

#include <expected>
#include <string>
#include <string_view>

namespace dorvel::signer {

// RSASSA-PKCS1-v1_5 with SHA-512 over `data` (deterministic; no random
// source). Fails with OpenSSL's own error text, e.g. for a key too short to
// hold a SHA-512 DigestInfo or for a key that is not RSA.
std::expected<std::string, std::string> signSHA512(EVP_PKEY* key, std::string_view data);

// Standard padded Base64 without line breaks.
std::string base64(std::string_view bytes);

// `what` followed by the text of OpenSSL's oldest queued error (the queue is
// cleared), or `what` alone when nothing is queued.
std::string opensslError(std::string_view what);

}  // namespace dorvel::signer
