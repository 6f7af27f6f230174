/*
 * Turns typed text into a dotted quad in three passes. Each code point is decoded and mapped to
 * one plain character, or refused. Then scheme, path and port are cut from the collected ASCII
 * text, and strictQuad judges what is left and writes the result anew from the numbers it read.
 * isIPv6 runs only on text already sure to be refused, to choose the reason that
 * typedRefusalMessage later words.
 */
#include "main/typedip.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace dorvel {

namespace {

// The next code point of UTF-8 text at `i`; nothing for a broken sequence.
std::optional<char32_t> nextCodePoint(std::string_view s, std::size_t& i) {
  auto b = static_cast<unsigned char>(s[i++]);
  if (b < 0x80) return b;
  int more = b >= 0xf0 && b < 0xf8 ? 3 : b >= 0xe0 ? 2 : b >= 0xc2 && b < 0xe0 ? 1 : -1;
  if (more < 0 || i + static_cast<std::size_t>(more) > s.size()) return std::nullopt;
  // The lead byte keeps 5, 4 or 3 payload bits for 1, 2 or 3 following bytes. EF BC 91 gives 0xf,
  // then 0x3fc, then 0xff11, which plain() maps to '1'.
  char32_t c = b & (0x3f >> more);
  for (int k = 0; k < more; ++k) {
    auto n = static_cast<unsigned char>(s[i++]);
    if ((n & 0xc0) != 0x80) return std::nullopt;
    c = (c << 6) | (n & 0x3f);
  }
  return c;
}

// The compatibility decomposition of the characters an address may be
// typed with; 0 for a character that is dropped, nothing for one that no
// address holds.
std::optional<char> plain(char32_t c) {
  if (c < 0x80) return static_cast<char>(c);
  if (c >= 0xff01 && c <= 0xff5e) return static_cast<char>(c - 0xfee0);  // full-width forms
  if (c == 0x00a0 || c == 0x3000 || (c >= 0x2000 && c <= 0x200a) || c == 0x202f || c == 0x205f) return ' ';
  if (c == 0x200b || c == 0xfeff) return '\0';  // zero-width space, byte-order mark
  return std::nullopt;
}

bool isIPv6(std::string s) {
  if (s.starts_with('[')) {
    auto close = s.find(']');
    if (close == std::string::npos) return false;
    s = s.substr(1, close - 1);
  }
  // inet_pton takes no zone, so "fe80::1%en0" is tested as "fe80::1".
  if (auto zone = s.find('%'); zone != std::string::npos) s.resize(zone);
  in6_addr a{};
  return ::inet_pton(AF_INET6, s.c_str(), &a) == 1;
}

std::optional<std::string> strictQuad(std::string_view s) {
  std::string out;
  int parts = 0;
  std::size_t i = 0;
  while (true) {
    std::size_t start = i;
    int value = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 3) value = value * 10 + (s[i++] - '0');
    // Refuses an empty part, as in "192..168", and a fourth digit even after zeros, as in "0050".
    if (i == start || value > 255 || (i < s.size() && s[i] >= '0' && s[i] <= '9')) return std::nullopt;
    if (parts) out.push_back('.');
    out += std::to_string(value);
    ++parts;
    if (i == s.size()) break;
    // A dot after the fourth number is refused here; a dot that ends a shorter text fails as an
    // empty part on the next round.
    if (s[i] != '.' || parts == 4) return std::nullopt;
    ++i;
  }
  if (parts != 4) return std::nullopt;
  return out;
}

}  // namespace

std::expected<std::string, typedRefusal> normalizeTypedAddress(std::string_view typed) {
  std::string s;
  for (std::size_t i = 0; i < typed.size();) {
    auto c = nextCodePoint(typed, i);
    auto p = c ? plain(*c) : std::nullopt;
    if (!p) return std::unexpected(typedRefusal::invalid);
    char ch = *p;
    // Blanks vanish in the middle too, so two addresses on two lines run together and fail on
    // "501".
    if (ch == '\0' || ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n') continue;
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    s.push_back(ch == ',' ? '.' : ch);
  }
  // The scheme must go first: its own slashes and colon would otherwise be taken for the path and
  // the port.
  if (auto scheme = s.find("://"); scheme != std::string::npos) s.erase(0, scheme + 3);
  if (auto path = s.find('/'); path != std::string::npos) s.resize(path);
  // Runs before the port is cut, since the first colon of an IPv6 address starts no port. Both
  // outcomes are refusals.
  if (std::ranges::count(s, ':') >= 2 || s.starts_with('['))
    return std::unexpected(isIPv6(s) ? typedRefusal::ipv6 : typedRefusal::invalid);
  if (auto colon = s.find(':'); colon != std::string::npos) {
    std::string_view port = std::string_view(s).substr(colon + 1);
    if (port.empty() || port.size() > 5 || !std::ranges::all_of(port, [](char c) { return c >= '0' && c <= '9'; }))
      return std::unexpected(typedRefusal::invalid);
    s.resize(colon);
  }
  auto quad = strictQuad(s);
  if (!quad) return std::unexpected(typedRefusal::invalid);
  return *quad;
}

std::string typedRefusalMessage(typedRefusal why, std::string_view typed) {
  // Quotes 64 bytes at most, so a long paste cannot swell the message.
  std::string shown(typed.substr(0, 64));
  if (why == typedRefusal::ipv6)
    return "Yazılan adres bir IPv6 adresi (" + shown + "); TV'nin IPv4 adresi gerekiyor.";
  return "Yazılan adres eksik ya da yanlış (" + shown + ").";
}

}  // namespace dorvel
