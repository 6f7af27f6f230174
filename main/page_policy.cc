#include "main/page_policy.h"

#include <openssl/evp.h>

#include "signer/crypto.h"

namespace dorvel {

namespace {

std::string sha256Source(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // SHA-256 of a string in memory cannot fail short of memory exhaustion;
  // a policy without the hash would only keep that element from running.
  if (EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr) != 1) return {};
  return " 'sha256-" + signer::base64(std::string_view(reinterpret_cast<const char*>(digest), len)) + "'";
}

// The hash sources of every `open`…`close` element of `page`.
std::string hashesOf(std::string_view page, std::string_view open, std::string_view close) {
  std::string sources;
  for (std::size_t at = page.find(open); at != std::string_view::npos; at = page.find(open, at)) {
    const std::size_t begin = at + open.size();
    const std::size_t end = page.find(close, begin);
    if (end == std::string_view::npos) break;
    sources += sha256Source(page.substr(begin, end - begin));
    at = end + close.size();
  }
  return sources;
}

}  // namespace

std::string pagePolicy(std::string_view page) {
  return "default-src 'self'; script-src 'self'" + hashesOf(page, "<script>", "</script>") +
         "; style-src 'self'" + hashesOf(page, "<style>", "</style>") +
         "; object-src 'none'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'";
}

}  // namespace dorvel
