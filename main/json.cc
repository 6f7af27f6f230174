#include "main/json.h"

#include "text/escape.h"

namespace dorvel {

namespace {

// Length of the valid UTF-8 sequence at the start of `s`, or 0 when the
// first byte does not begin one (overlong forms and surrogates included).
std::size_t utf8Length(std::string_view s) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  auto cont = [&](std::size_t i) { return i < s.size() && (b(i) & 0xc0) == 0x80; };
  unsigned char c = b(0);
  if (c < 0x80) return 1;
  if (c >= 0xc2 && c <= 0xdf) return cont(1) ? 2 : 0;
  if (c >= 0xe0 && c <= 0xef) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xe0 && b(1) < 0xa0) return 0;   // overlong
    if (c == 0xed && b(1) >= 0xa0) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xf0 && c <= 0xf4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xf0 && b(1) < 0x90) return 0;   // overlong
    if (c == 0xf4 && b(1) >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

void appendText(std::string& out, const payloadValue& v);

// A TV's Developer Mode as JSON: null when the TV did not say.
std::string developerModeText(std::optional<bool> on) { return !on ? "null" : *on ? "true" : "false"; }

// The log's form: what a TV sent never ends the line.
void appendTVText(std::string& out, const sdb::discoveredTV& tv) {
  out += text::escapeControls("{" + tv.IP + " " + tv.Banner + " " + tv.DUID + "}");
}

void appendInfoText(std::string& out, const tvinfo::tvInfo& tv) {
  out += text::escapeControls("{" + tv.IP + " " + tv.Name + " " + tv.Model + " " +
                              developerModeText(tv.DeveloperMode) + " " + tv.DeveloperIP + " " + tv.HostIP + "}");
}

void appendText(std::string& out, const payloadValue& v) {
  if (auto* s = std::get_if<std::string>(&v)) {
    out += text::escapeControls(*s);
  } else if (auto* i = std::get_if<std::int64_t>(&v)) {
    out += std::to_string(*i);
  } else if (auto* b = std::get_if<bool>(&v)) {
    out += *b ? "true" : "false";
  } else if (auto* tvs = std::get_if<std::vector<sdb::discoveredTV>>(&v)) {
    out += "[";
    for (std::size_t k = 0; k < tvs->size(); ++k) {
      if (k) out += " ";
      appendTVText(out, (*tvs)[k]);
    }
    out += "]";
  } else if (auto* info = std::get_if<tvinfo::tvInfo>(&v)) {
    appendInfoText(out, *info);
  } else if (auto* infos = std::get_if<std::vector<tvinfo::tvInfo>>(&v)) {
    out += "[";
    for (std::size_t k = 0; k < infos->size(); ++k) {
      if (k) out += " ";
      appendInfoText(out, (*infos)[k]);
    }
    out += "]";
  }
}

std::string jsonValue(const payloadValue& v) {
  if (auto* s = std::get_if<std::string>(&v)) return jsonString(*s);
  if (auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
  if (auto* b = std::get_if<bool>(&v)) return *b ? "true" : "false";
  if (auto* info = std::get_if<tvinfo::tvInfo>(&v)) return jsonTVInfo(*info);
  if (auto* infos = std::get_if<std::vector<tvinfo::tvInfo>>(&v)) {
    std::string out = "[";
    for (std::size_t k = 0; k < infos->size(); ++k) {
      if (k) out += ",";
      out += jsonTVInfo((*infos)[k]);
    }
    return out + "]";
  }
  return jsonTVs(&std::get<std::vector<sdb::discoveredTV>>(v));
}

}  // namespace

std::string jsonString(std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xf];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    std::size_t n = utf8Length(s.substr(i));
    if (n == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    std::string_view seq = s.substr(i, n);
    if (seq == "\u2028") {
      out += "\\u2028";
    } else if (seq == "\u2029") {
      out += "\\u2029";
    } else {
      out += seq;
    }
    i += n;
  }
  out += "\"";
  return out;
}

std::string jsonTV(const sdb::discoveredTV& tv) {
  return "{\"ip\":" + jsonString(tv.IP) + ",\"banner\":" + jsonString(tv.Banner) +
         ",\"duid\":" + jsonString(tv.DUID) + (tv.Name.empty() ? "" : ",\"name\":" + jsonString(tv.Name)) +
         (tv.Locked ? ",\"locked\":true}" : "}");
}

std::string jsonTVs(const std::vector<sdb::discoveredTV>* tvs) {
  if (tvs == nullptr) return "null";
  std::string out = "[";
  for (std::size_t k = 0; k < tvs->size(); ++k) {
    if (k) out += ",";
    out += jsonTV((*tvs)[k]);
  }
  return out + "]";
}

std::string jsonTVInfo(const tvinfo::tvInfo& tv) {
  return "{\"ip\":" + jsonString(tv.IP) + ",\"name\":" + jsonString(tv.Name) + ",\"model\":" +
         jsonString(tv.Model) + ",\"developerMode\":" + developerModeText(tv.DeveloperMode) +
         ",\"developerIP\":" + jsonString(tv.DeveloperIP) + ",\"hostIP\":" + jsonString(tv.HostIP) +
         (tv.DeveloperIPOfThisComputer ? ",\"developerIPOfThisComputer\":true" : "") +
         (tv.Standby ? ",\"standby\":true}" : "}");
}

std::string jsonAuth(const std::optional<oauth::samsungAuth>& auth) {
  if (!auth) return "null";
  return "{\"AccessToken\":" + jsonString(auth->AccessToken) + ",\"UserID\":" +
         jsonString(auth->UserID) + ",\"Email\":" + jsonString(auth->Email) + "}";
}

std::string jsonPayload(const payload& p) {
  std::string out = "{";
  bool first = true;
  for (const auto& [k, v] : p) {
    if (!first) out += ",";
    first = false;
    out += jsonString(k) + ":" + jsonValue(v);
  }
  return out + "}";
}

std::string jsonEvent(const event& e) {
  return "{\"event\":" + jsonString(e.Event) +
         ",\"payload\":" + (e.Payload ? jsonPayload(*e.Payload) : std::string("null")) + "}";
}

std::string textPayload(const payload& p) {
  std::string out = "map[";
  bool first = true;
  for (const auto& [k, v] : p) {
    if (!first) out += " ";
    first = false;
    out += k + ":";
    appendText(out, v);
  }
  return out + "]";
}

}  // namespace dorvel
