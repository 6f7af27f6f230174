// Rewriting the distributor signature "signature1.xml" of a widget package,
// as text. SignedInfo is kept byte for byte (so every reference digest stays
// valid) and signed anew; SignatureValue and KeyInfo are replaced.
#pragma once

#include <openssl/evp.h>

#include <expected>
#include <string>
#include <string_view>

namespace dorvel::signer {

// XML-Signature namespace (XML Signature Syntax and Processing).
inline constexpr std::string_view xmldsigNamespace = "http://www.w3.org/2000/09/xmldsig#";

// The Base64 body of a PEM text: CR LF folded to LF, each line trimmed,
// empty lines and "-----" lines dropped, the rest joined. Never fails.
std::string pemBody(std::string_view pem);

// `text` cut into pieces of `width` (> 0) characters joined by LF, with no
// LF at either end. Never fails.
std::string wrapLines(std::string_view text, std::size_t width);

// The document with a new SignatureValue (RSA-SHA512 over SignedInfo as
// exclusive canonicalisation renders it: the default namespace declared on
// its start tag, CR LF read as LF) and a KeyInfo carrying the distributor
// certificate then the CA certificate (Base64 bodies as pemBody gives them).
// Errors: "signature1.xml içinde <SignedInfo> bulunamadı", a SignedInfo
// that cannot be signed as it stands (checkSignedInfo's messages),
// the signing error unchanged, or
// "signature1.xml içinde SignatureValue/KeyInfo bulunamadı" (checked in
// that order). Pure: keeps no state.
std::expected<std::string, std::string> resignSignature1(std::string_view document, EVP_PKEY* key,
                                                         std::string_view distributorBody,
                                                         std::string_view caBody);

}  // namespace dorvel::signer
