// The self-test's key reader.
#pragma once

#include <expected>
#include <string>

#include "signer/key.h"

namespace dorvel::selftest {

// Reads a file holding one private key as DER-encoded PKCS#8 bytes (not
// PEM). Errors: the system's text when the file cannot be read, the
// parser's text when it is not a PKCS#8 key, "not an RSA key" for any
// other key type.
std::expected<signer::privateKey, std::string> loadKey(const std::string& path);

}  // namespace dorvel::selftest
