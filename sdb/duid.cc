#include "sdb/duid.h"

#include "sdb/stream.h"
#include "sdb/text.h"

namespace dorvel::sdb {
namespace {

constexpr std::uint32_t duidStream = 1;
constexpr std::uint32_t gadgetStream = 2;
constexpr std::string_view duidCommand = "0 getduid";
constexpr std::string_view gadgetCommand = "/opt/etc/duid-gadget 2.0 2> /dev/null";
// A line this long is taken as the DUID even without the usual shape: some
// models print a bare code.
constexpr std::size_t bareDUIDLength = 12;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isTokenChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || isDigit(c) || c == '+' || c == '/' ||
         c == '=' || c == '_' || c == '-';
}

// Advances i over one or more digits; false when there are none.
bool digits(std::string_view s, std::size_t& i) {
  std::size_t start = i;
  while (i < s.size() && isDigit(s[i])) ++i;
  return i > start;
}

}  // namespace

bool looksLikeDUID(std::string_view s) {
  std::size_t i = 0;
  if (!digits(s, i) || i >= s.size() || s[i++] != '.') return false;
  if (!digits(s, i) || i >= s.size() || s[i++] != '#') return false;
  if (i == s.size()) return false;
  for (; i < s.size(); ++i)
    if (!isTokenChar(s[i])) return false;
  return true;
}

std::string sanitizeDUID(std::string_view text) {
  std::string noCR;
  for (char c : text)
    if (c != '\r') noCR.push_back(c);
  std::string_view rest = noCR;
  while (true) {
    std::size_t nl = rest.find('\n');
    std::string cleaned = removeZeros(rest.substr(0, nl));
    std::string_view line = trimSpace(cleaned);
    if (looksLikeDUID(line) || line.size() >= bareDUIDLength) return std::string(line);
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  std::string whole = removeZeros(text);
  return std::string(trimSpace(whole));
}

std::string cleanBanner(std::string_view banner) {
  std::string spaced(banner);
  for (char& c : spaced)
    if (c == '\0') c = ' ';
  std::string_view b = trimSpace(spaced);
  constexpr std::string_view device = "device::";
  if (b.starts_with(device)) b = trimSpace(b.substr(device.size()));
  if (b.ends_with("::0") || b.ends_with("::1")) b = trimSpace(b.substr(0, b.size() - 3));
  if (b.empty()) return "Samsung Tizen TV";
  return std::string(b);
}

bool bannerSaysLocked(std::string_view banner) {
  std::string spaced(banner);
  for (char& c : spaced)
    if (c == '\0') c = ' ';
  std::string_view b = trimSpace(spaced);
  return b.starts_with("device::") && b.ends_with("::1");
}

std::expected<duidAnswer, duidError> readDUID(connection& c) {
  streamResult first = runShell(c, duidStream, duidCommand);
  if (!first.ok()) return std::unexpected(duidError{first.error, first.output});
  std::string text(trimSpace(first.output));
  if (text.empty() || text.find("error") != std::string::npos ||
      text.find("not found") != std::string::npos) {
    // The gadget's own failure is not an error: whatever it printed is used.
    streamResult second = runShell(c, gadgetStream, gadgetCommand);
    text = std::string(trimSpace(second.output));
  }
  return duidAnswer{sanitizeDUID(text), text};
}

}  // namespace dorvel::sdb
