/*
 * Encodes DER elements as byte strings, where nested calls mirror the nested structure and each
 * outer length is computed from the finished inner bytes.
 */
#include "signer/der.h"

namespace dorvel::signer {

std::string derTag(std::uint8_t tag, std::string_view content) {
  const std::size_t n = content.size();
  std::string out;
  // Six is the largest header: the tag, 0x84 and four length bytes.
  out.reserve(content.size() + 6);
  out.push_back(static_cast<char>(tag));
  if (n <= 127) {
    out.push_back(static_cast<char>(n));
  } else {
    // DER demands the shortest length form, high byte first: 300 is 0x012C and becomes 82 01 2C.
    int bytes = n <= 0xFF ? 1 : n <= 0xFFFF ? 2 : n <= 0xFFFFFF ? 3 : 4;
    out.push_back(static_cast<char>(0x80 | bytes));
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
  }
  out.append(content);
  return out;
}

std::string concat(std::initializer_list<std::string_view> parts) {
  std::size_t total = 0;
  for (auto p : parts) total += p.size();
  std::string out;
  out.reserve(total);
  for (auto p : parts) out.append(p);
  return out;
}

std::string buildRDN(std::string_view oidContent, std::uint8_t stringTag, std::string_view value) {
  return derTag(asn1::set, derTag(asn1::sequence, concat({derTag(asn1::objectIdentifier, oidContent),
                                                          derTag(stringTag, value)})));
}

}  // namespace dorvel::signer
