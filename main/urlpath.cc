/*
 * Turns a raw request target into a decoded path and a path into its canonical form, and picks
 * single values out of the raw target's query. Decoding comes before cleaning, so that an escaped
 * segment such as %2e%2e is resolved like a plain "..".
 */
#include "main/urlpath.h"

#include <vector>

#include "oauth/unescape.h"

namespace dorvel {

std::optional<std::string> decodedPath(std::string_view target) {
  if (!target.starts_with("/")) {
    auto scheme = target.find("://");
    if (scheme != std::string_view::npos) {
      auto slash = target.find('/', scheme + 3);
      target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
    }
  }
  target = target.substr(0, target.find('?'));
  return oauth::unescape(target, false);
}

std::string cleanPath(std::string_view p, bool keepTrailingSlash) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < p.size()) {
    std::size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view seg = p.substr(i, j - i);
    if (seg == "..") {
      // At the root there is nothing to drop, so "/../../a" becomes "/a".
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    i = j + 1;
  }
  std::string out;
  for (auto seg : parts) {
    out += "/";
    out += seg;
  }
  if (out.empty()) return "/";
  if (keepTrailingSlash && p.ends_with("/")) out += "/";
  return out;
}

std::optional<std::string> queryValue(std::string_view target, std::string_view key) {
  auto q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(q + 1);
  query = query.substr(0, query.find('#'));
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    auto eq = pair.find('=');
    // The key is compared undecoded, and a pair without "=" never matches.
    if (eq == std::string_view::npos || pair.substr(0, eq) != key) continue;
    return oauth::unescape(pair.substr(eq + 1), true);
  }
  return std::nullopt;
}

}  // namespace dorvel
