#include "tvinfo/info.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "text/space.h"
#include "text/utf8.h"

namespace dorvel::tvinfo {
namespace {

// A TV's answer is flat but for one level of objects; deeper nesting is
// refused before the parser sees it.
constexpr int maxDepth = 16;

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

enum class framing { incomplete, whole, untilEnd, bad };

struct framed {
  framing how = framing::incomplete;
  std::string body;
};

// Decodes a chunked body; incomplete until its last chunk has come.
framed dechunk(std::string_view rest) {
  framed out;
  while (true) {
    auto eol = rest.find("\r\n");
    if (eol == std::string_view::npos) return out;
    std::string_view line = rest.substr(0, eol);
    line = line.substr(0, line.find(';'));
    line = trimmed(line);
    std::size_t size = 0;
    if (line.empty() || line.size() > 6) return {framing::bad, {}};
    for (char c : line) {
      int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10
            : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
      if (d < 0) return {framing::bad, {}};
      size = size * 16 + static_cast<std::size_t>(d);
    }
    rest.remove_prefix(eol + 2);
    if (size == 0) {
      out.how = framing::whole;
      return out;
    }
    if (rest.size() < size + 2) return out;
    out.body.append(rest.substr(0, size));
    rest.remove_prefix(size + 2);
  }
}

// Splits an HTTP answer into its body by its framing. Only status 200 counts.
framed frame(std::string_view answer) {
  std::size_t headEnd = answer.find("\r\n\r\n");
  if (headEnd == std::string_view::npos) return {};
  std::string_view head = answer.substr(0, headEnd);
  std::string_view rest = answer.substr(headEnd + 4);
  std::size_t eol = head.find("\r\n");
  std::string_view status = head.substr(0, eol);
  const bool ok = status.starts_with("HTTP/1.") && status.size() >= 12 &&
                  (status.substr(8, 5) == " 200 " || status.substr(8) == " 200");
  if (!ok) return {framing::bad, {}};
  bool chunked = false;
  std::optional<std::size_t> length;
  while (eol != std::string_view::npos) {
    head.remove_prefix(eol + 2);
    eol = head.find("\r\n");
    std::string_view line = head.substr(0, eol);
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = trimmed(line.substr(0, colon)), value = trimmed(line.substr(colon + 1));
    if (equalsIgnoringCase(name, "transfer-encoding") && equalsIgnoringCase(value, "chunked")) chunked = true;
    if (equalsIgnoringCase(name, "content-length")) {
      std::size_t n = 0;
      if (value.empty() || value.size() > 9) return {framing::bad, {}};
      for (char c : value) {
        if (c < '0' || c > '9') return {framing::bad, {}};
        n = n * 10 + static_cast<std::size_t>(c - '0');
      }
      length = n;
    }
  }
  if (chunked) return dechunk(rest);
  if (length) {
    if (rest.size() < *length) return {};
    return {framing::whole, std::string(rest.substr(0, *length))};
  }
  return {framing::untilEnd, std::string(rest)};
}

// The value of four hex digits at `s`, or -1.
long hex4(std::string_view s) {
  if (s.size() < 4) return -1;
  long v = 0;
  for (char c : s.substr(0, 4)) {
    int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10
          : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// A unicode escape (backslash, u, four hex digits) at body[i]: copied when
// whole (a surrogate only as a pair), a lone surrogate written as U+FFFD. Returns the bytes taken; a
// malformed escape is copied as it is for the parser to refuse.
std::size_t unicodeEscape(std::string_view body, std::size_t i, std::string& out) {
  long v = hex4(body.substr(i + 2));
  if (v < 0) {
    out.append(body.substr(i, 2));
    return 2;
  }
  if (v >= 0xD800 && v <= 0xDBFF && body.substr(i + 6, 2) == "\\u") {
    long low = hex4(body.substr(i + 8));
    if (low >= 0xDC00 && low <= 0xDFFF) {
      out.append(body.substr(i, 12));
      return 12;
    }
  }
  if (v >= 0xD800 && v <= 0xDFFF) {
    text::appendRune(out, text::replacementChar);
  } else {
    out.append(body.substr(i, 6));
  }
  return 6;
}

// A text as it may be shown and logged: control characters (C0, DEL, C1),
// raw or escaped in the JSON, become spaces; then trimmed.
std::string shown(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    text::rune r = text::decodeRune(s.substr(i));
    if (r.cp < 0x20 || (r.cp >= 0x7f && r.cp < 0xa0)) out.push_back(' ');
    else out.append(s.substr(i, r.size));
    i += r.size;
  }
  return std::string(text::trimSpace(out));
}

// The body with what a strict parser refuses inside strings mended: raw
// control characters become spaces, bytes that are not UTF-8 U+FFFD.
// Empty when the nesting is deeper than maxDepth.
std::string mend(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  bool inString = false;
  int depth = 0;
  for (std::size_t i = 0; i < body.size();) {
    unsigned char c = static_cast<unsigned char>(body[i]);
    if (!inString) {
      if (c == '"') inString = true;
      if (c == '{' || c == '[') {
        if (++depth > maxDepth) return {};
      }
      if (c == '}' || c == ']') --depth;
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    if (c == '"') {
      inString = false;
      out.push_back('"');
      ++i;
    } else if (c == '\\' && i + 1 < body.size() && body[i + 1] == 'u') {
      i += unicodeEscape(body, i, out);
    } else if (c == '\\' && i + 1 < body.size() && static_cast<unsigned char>(body[i + 1]) >= 0x20 &&
               static_cast<unsigned char>(body[i + 1]) < 0x80) {
      out.append(body.substr(i, 2));
      i += 2;
    } else if (c < 0x20 || c == '\\') {
      out.push_back(' ');
      ++i;
    } else if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
    } else {
      text::rune r = text::decodeRune(body.substr(i));
      if (r.cp == text::replacementChar && r.size == 1) text::appendRune(out, text::replacementChar);
      else out.append(body.substr(i, r.size));
      i += r.size;
    }
  }
  return out;
}

// A member's text, trimmed; empty when it is absent or not a string.
std::string textOf(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return "";
  return shown(it->get_ref<const std::string&>());
}

// "1" or 1 is on, "0" or 0 off; anything else (older TVs have no such
// member) leaves it unknown.
std::optional<bool> developerModeOf(const nlohmann::json& device) {
  auto it = device.find("developerMode");
  if (it == device.end()) return std::nullopt;
  if (it->is_string()) {
    const std::string& v = it->get_ref<const std::string&>();
    if (v == "1") return true;
    if (v == "0") return false;
  } else if (it->is_number_integer()) {
    if (*it == 1) return true;
    if (*it == 0) return false;
  }
  return std::nullopt;
}

// Soundbars and other Samsung devices answer the same question.
bool isTV(const nlohmann::json& root, const nlohmann::json& device) {
  for (const auto* o : {&root, &device}) {
    auto it = o->find("type");
    if (it != o->end() && it->is_string() && it->get_ref<const std::string&>() == "Samsung SmartTV") return true;
  }
  return false;
}

}  // namespace

std::string infoRequest(const std::string& host, std::uint16_t port) {
  std::string target = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return "GET /api/v2/ HTTP/1.1\r\nHost: " + target + ":" + std::to_string(port) +
         "\r\nAccept: application/json\r\nConnection: close\r\n\r\n";
}

bool infoAnswerComplete(std::string_view answer) {
  framing how = frame(answer).how;
  return how == framing::whole || how == framing::bad;
}

std::optional<tvInfo> parseInfoAnswer(std::string_view answer, const std::string& ip, bool complete) {
  framed f = frame(answer);
  if (f.how == framing::bad || f.how == framing::incomplete) return std::nullopt;
  if (f.how == framing::untilEnd && !complete) return std::nullopt;
  std::string body = mend(f.body);
  if (body.empty()) return std::nullopt;
  nlohmann::json root = nlohmann::json::parse(body, nullptr, false);
  if (!root.is_object()) return std::nullopt;
  auto device = root.find("device");
  if (device == root.end() || !device->is_object() || !isTV(root, *device)) return std::nullopt;
  tvInfo tv;
  tv.IP = ip;
  tv.Name = textOf(*device, "name");
  if (tv.Name.empty()) tv.Name = textOf(root, "name");
  tv.Model = textOf(*device, "modelName");
  tv.DeveloperMode = developerModeOf(*device);
  tv.DeveloperIP = textOf(*device, "developerIP");
  std::string power = textOf(*device, "PowerState");
  std::ranges::transform(power, power.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  tv.Standby = power == "standby";
  return tv;
}

}  // namespace dorvel::tvinfo
