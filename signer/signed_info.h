// What the re-signer assumes of the SignedInfo it signs anew. It signs the
// text as it stands with RSA-SHA512, so the document must declare exactly
// that method and Exclusive C14N, and the text must already be in the form
// that canonicalisation gives it; otherwise a TV computes other signed bytes
// or another hash than ours and refuses the package.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace dorvel::signer {

inline constexpr std::string_view rsaSHA512Method = "http://www.w3.org/2001/04/xmldsig-more#rsa-sha512";
inline constexpr std::string_view exclusiveC14NMethod = "http://www.w3.org/2001/10/xml-exc-c14n#";

// Checks `signedInfo` (from "<SignedInfo>" to "</SignedInfo>", both
// included). Errors, checked in this order:
//   "signature1.xml imza yöntemi RSA-SHA512 değil: <Algorithm or "yok">"
//   "signature1.xml kurallılaştırma yöntemi Exclusive C14N değil: <…>"
//   "signature1.xml içindeki SignedInfo kurallı biçimde değil: <why>: <tag>"
// The form check refuses empty-element tags, comments, processing
// instructions, CDATA sections, attribute values in single quotes and any
// white space inside a tag but the one blank before each attribute (CR LF
// between tags is fine: it is read as LF).
std::expected<void, std::string> checkSignedInfo(std::string_view signedInfo);

}  // namespace dorvel::signer
