#include "signer/signed_info.h"

#include <cctype>

namespace dorvel::signer {
namespace {

// The Algorithm of the first `element` start tag ("" without one);
// `found` tells whether there is such a tag at all.
std::string_view algorithmOf(std::string_view si, std::string_view element, bool& found) {
  // Appended, not `"<" + std::string(…)`: GCC 12 at -O3 reports a false
  // -Wrestrict overlap inside the inlined insert of the latter.
  std::string open(1, '<');
  open += element;
  std::size_t at = 0;
  for (;;) {
    at = si.find(open, at);
    if (at == std::string_view::npos) {
      found = false;
      return {};
    }
    char next = at + open.size() < si.size() ? si[at + open.size()] : '\0';
    if (next == ' ' || next == '>' || next == '/' || next == '\t' || next == '\n' || next == '\r') break;
    at += open.size();  // a longer name that merely begins the same way
  }
  found = true;
  std::string_view tag = si.substr(at, si.find('>', at) - at);
  constexpr std::string_view attr = " Algorithm=\"";
  auto a = tag.find(attr);
  if (a == std::string_view::npos) return {};
  auto value = tag.substr(a + attr.size());
  return value.substr(0, value.find('"'));
}

bool nameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == ':' || c == '_' || c == '-' || c == '.' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// Why the tag `t` (from '<' to '>', both included) is not as canonical
// XML writes it; empty when it is.
std::string_view tagFault(std::string_view t) {
  if (t.starts_with("<!--")) return "yorum";
  if (t.starts_with("<?")) return "işleme talimatı";
  if (t.starts_with("<!")) return "CDATA ya da bildirim";
  if (t.ends_with("/>")) return "boş öğe etiketi";
  std::size_t i = 1;
  bool end = t.size() > 1 && t[1] == '/';
  if (end) ++i;
  std::size_t nameStart = i;
  while (i < t.size() && nameChar(t[i])) ++i;
  if (i == nameStart) return "geçersiz etiket";
  if (end) return i + 1 == t.size() ? std::string_view{} : "etiket içinde boşluk";
  while (i + 1 < t.size()) {
    if (t[i] != ' ') return "etiket içinde boşluk";
    ++i;
    std::size_t attrStart = i;
    while (i < t.size() && nameChar(t[i])) ++i;
    if (i == attrStart) return "etiket içinde boşluk";
    if (i >= t.size() || t[i] != '=') return "değersiz öznitelik";
    ++i;
    if (i >= t.size() || t[i] != '"') return "çift tırnaksız öznitelik değeri";
    auto close = t.find('"', i + 1);
    if (close == std::string_view::npos) return "geçersiz etiket";
    i = close + 1;
  }
  return i + 1 == t.size() ? std::string_view{} : "geçersiz etiket";
}

// The tag for the message, cut after 80 bytes (not inside a character).
std::string shown(std::string_view tag) {
  std::size_t most = 80;
  if (tag.size() <= most) return std::string(tag);
  while (most > 0 && (static_cast<unsigned char>(tag[most]) & 0xC0) == 0x80) --most;
  return std::string(tag.substr(0, most)) + "…";
}

}  // namespace

std::expected<void, std::string> checkSignedInfo(std::string_view si) {
  bool found = false;
  std::string_view method = algorithmOf(si, "SignatureMethod", found);
  if (method != rsaSHA512Method) {
    std::string why = "signature1.xml imza yöntemi RSA-SHA512 değil: ";
    why += found ? (method.empty() ? "Algorithm yok" : method) : "SignatureMethod yok";
    return std::unexpected(why);
  }
  std::string_view c14n = algorithmOf(si, "CanonicalizationMethod", found);
  if (c14n != exclusiveC14NMethod) {
    std::string why = "signature1.xml kurallılaştırma yöntemi Exclusive C14N değil: ";
    why += found ? (c14n.empty() ? "Algorithm yok" : c14n) : "CanonicalizationMethod yok";
    return std::unexpected(why);
  }
  for (std::size_t at = si.find('<'); at != std::string_view::npos; at = si.find('<', at + 1)) {
    // A comment may hold '>' before its end; it is refused either way.
    auto close = si.find('>', at);
    if (close == std::string_view::npos) close = si.size() - 1;
    std::string_view tag = si.substr(at, close + 1 - at);
    if (auto fault = tagFault(tag); !fault.empty()) {
      std::string why = "signature1.xml içindeki SignedInfo kurallı biçimde değil: ";
      why += fault;
      why += ": ";
      why += shown(tag);
      return std::unexpected(why);
    }
  }
  return {};
}

}  // namespace dorvel::signer
