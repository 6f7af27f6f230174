#include "signer/signature.h"

#include "signer/crypto.h"
#include "signer/signed_info.h"
#include "signer/text.h"

namespace dorvel::signer {

std::string pemBody(std::string_view pem) {
  std::string text = replaceAll(pem, "\r\n", "\n");
  std::string out;
  out.reserve(text.size());
  std::string_view rest = text;
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = trimSpace(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    if (line.empty() || line.starts_with("-----")) continue;
    out.append(line);
  }
  return out;
}

std::string wrapLines(std::string_view text, std::size_t width) {
  if (width == 0) return std::string(text);
  std::string out;
  out.reserve(text.size() + text.size() / width + 1);
  for (std::size_t i = 0; i < text.size(); i += width) {
    if (i > 0) out.push_back('\n');
    out.append(text.substr(i, width));
  }
  return out;
}

std::expected<std::string, std::string> resignSignature1(std::string_view document, EVP_PKEY* key,
                                                         std::string_view distributorBody,
                                                         std::string_view caBody) {
  constexpr std::string_view siOpen = "<SignedInfo>", siClose = "</SignedInfo>";
  constexpr std::string_view svOpen = "<SignatureValue>", kiClose = "</KeyInfo>";

  auto siStart = document.find(siOpen);
  auto siEnd = document.find(siClose);
  // An end marker before the start marker leaves no signed region at all.
  if (siStart == std::string_view::npos || siEnd == std::string_view::npos || siEnd < siStart) {
    return std::unexpected(std::string("signature1.xml içinde <SignedInfo> bulunamadı"));
  }
  std::string_view signedInfo = document.substr(siStart, siEnd + siClose.size() - siStart);
  // Signing a SignedInfo that declares another method, or that a TV would
  // canonicalise into other bytes, gives a package that looks re-signed
  // and is refused on install.
  if (auto usable = checkSignedInfo(signedInfo); !usable) return std::unexpected(usable.error());

  // Exclusive canonicalisation of SignedInfo, given that the document keeps
  // it canonical already: the namespace inherited from Signature is declared
  // on the start tag, and line ends are LF.
  std::string startTag = "<SignedInfo xmlns=\"" + std::string(xmldsigNamespace) + "\">";
  std::string canonical = replaceAll(replaceAll(signedInfo, siOpen, startTag), "\r\n", "\n");
  auto signature = signSHA512(key, canonical);
  if (!signature) return std::unexpected(signature.error());

  auto svStart = document.find(svOpen);
  auto kiEnd = document.find(kiClose);
  // KeyInfo closing before SignatureValue opens would duplicate the text in
  // between; that is no replaceable region either. Nor is one that starts
  // inside SignedInfo: the result would lose the very text just signed.
  if (svStart == std::string_view::npos || kiEnd == std::string_view::npos || kiEnd < svStart ||
      svStart < siEnd + siClose.size()) {
    return std::unexpected(std::string("signature1.xml içinde SignatureValue/KeyInfo bulunamadı"));
  }

  std::string out;
  out.reserve(document.size() + distributorBody.size() + caBody.size() + 1024);
  out.append(document.substr(0, svStart));
  out += "<SignatureValue>\n";
  out += wrapLines(base64(*signature), 76);
  out += "\n</SignatureValue>\n<KeyInfo>\n<X509Data>\n<X509Certificate>\n";
  out += wrapLines(distributorBody, 76);
  out += "\n</X509Certificate>\n<X509Certificate>\n";
  out += wrapLines(caBody, 76);
  out += "\n</X509Certificate>\n</X509Data>\n</KeyInfo>";
  out.append(document.substr(kiEnd + kiClose.size()));
  return out;
}

}  // namespace dorvel::signer
