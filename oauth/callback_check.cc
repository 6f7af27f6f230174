#include "oauth/callback_check.h"

#include <algorithm>
#include <cctype>

namespace dorvel::oauth {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view withoutPort(std::string_view host) {
  if (host.starts_with('[')) return host;  // an IPv6 literal stays whole
  auto colon = host.rfind(':');
  return colon == std::string_view::npos ? host : host.substr(0, colon);
}

// Names that resolve to this computer or another on its network by
// themselves: an address literal (dotted digits, or bracketed IPv6), or
// localhost and its subdomains.
bool addressLike(std::string_view host) {
  if (host.empty() || host.starts_with('[')) return true;
  if (std::all_of(host.begin(), host.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == '.'; }))
    return true;
  return host == "localhost" || host.ends_with(".localhost");
}

std::string quoted(std::string_view name, std::string_view value) {
  // Header values are a peer's bytes: cap them, so a log line stays short.
  return std::string(name) + ": \"" + std::string(value.substr(0, 64)) + "\"";
}

}  // namespace

std::string registrableDomain(std::string_view host) {
  std::string h = lower(withoutPort(host));
  while (h.ends_with('.')) h.pop_back();
  auto last = h.rfind('.');
  if (last == std::string::npos || last == 0) return h;
  auto before = h.rfind('.', last - 1);
  return before == std::string::npos ? h : h.substr(before + 1);
}

bool accountOrigin(std::string_view origin, std::string_view accountHost) {
  constexpr std::string_view scheme = "https://";
  const std::string domain = registrableDomain(accountHost);
  if (domain.empty() || addressLike(domain)) return false;
  const std::string o = lower(origin);
  if (!o.starts_with(scheme)) return false;
  std::string_view rest = std::string_view(o).substr(scheme.size());
  // An origin is scheme, host and port only: any path, user or query part
  // makes it something else.
  if (rest.find_first_of("/?#@\\ ") != std::string_view::npos) return false;
  std::string_view host = withoutPort(rest);
  if (host.size() != rest.size()) {
    std::string_view port = rest.substr(host.size() + 1);
    if (port.empty() || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return false;
  }
  if (addressLike(host)) return false;
  return host == domain || (host.size() > domain.size() && host.ends_with(domain) &&
                            host[host.size() - domain.size() - 1] == '.');
}

std::optional<std::string> callbackRefusal(const net::httpRequest& req, std::string_view accountHost) {
  if (auto mode = req.header("Sec-Fetch-Mode"); mode && !net::equalFold(*mode, "navigate"))
    return quoted("Sec-Fetch-Mode", *mode);
  if (auto dest = req.header("Sec-Fetch-Dest"); dest && !net::equalFold(*dest, "document"))
    return quoted("Sec-Fetch-Dest", *dest);
  if (net::equalFold(req.method, "POST")) {
    if (auto origin = req.header("Origin"); origin && !accountOrigin(*origin, accountHost))
      return quoted("Origin", *origin);
  }
  return std::nullopt;
}

}  // namespace dorvel::oauth
