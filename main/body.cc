#include "main/body.h"

#include <vector>

#include "text/utf8.h"

namespace dorvel {

namespace {

class reader {
 public:
  explicit reader(std::string_view s) : s_(s) {}

  std::map<std::string, std::string> object() {
    std::map<std::string, std::string> m;
    space();
    if (!eat('{')) return {};
    space();
    if (eat('}')) return m;
    for (;;) {
      std::string key, value;
      space();
      if (!string(&key)) return {};
      space();
      if (!eat(':')) return {};
      space();
      if (at('"') ? !string(&value) : !skipValue()) return {};
      m[std::move(key)] = std::move(value);
      space();
      if (eat('}')) return m;
      if (!eat(',')) return {};
    }
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;

  bool at(char c) const { return i_ < s_.size() && s_[i_] == c; }
  bool eat(char c) {
    if (!at(c)) return false;
    ++i_;
    return true;
  }
  void space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }
  bool digits() {
    std::size_t from = i_;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    return i_ > from;
  }

  // Any JSON number, however large: only its form is checked.
  bool number() {
    eat('-');
    if (!eat('0') && !digits()) return false;
    if (eat('.') && !digits()) return false;
    if (at('e') || at('E')) {
      ++i_;
      if (!eat('+')) eat('-');
      if (!digits()) return false;
    }
    return true;
  }

  bool word(std::string_view w) {
    if (s_.substr(i_, w.size()) != w) return false;
    i_ += w.size();
    return true;
  }

  // Four hexadecimal digits after "\u", or -1.
  long hex4(std::size_t at) const {
    if (at + 4 > s_.size()) return -1;
    long v = 0;
    for (std::size_t k = at; k < at + 4; ++k) {
      char c = s_[k];
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    return v;
  }

  // A string at s_[i_]; its decoded text goes to `out` when given.
  bool string(std::string* out) {
    if (!eat('"')) return false;
    std::string sink;
    std::string& o = out ? *out : sink;
    while (i_ < s_.size()) {
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c < 0x20) return false;
      if (c >= 0x80) {
        auto r = text::decodeRune(s_.substr(i_));
        text::appendRune(o, r.cp);
        i_ += r.size;
        continue;
      }
      ++i_;
      if (c != '\\') {
        o.push_back(static_cast<char>(c));
        continue;
      }
      if (i_ >= s_.size()) return false;
      const char e = s_[i_++];
      switch (e) {
        case '"': case '\\': case '/': o.push_back(e); break;
        case 'b': o.push_back('\b'); break;
        case 'f': o.push_back('\f'); break;
        case 'n': o.push_back('\n'); break;
        case 'r': o.push_back('\r'); break;
        case 't': o.push_back('\t'); break;
        case 'u': {
          long u = hex4(i_);
          if (u < 0) return false;
          i_ += 4;
          auto cp = static_cast<char32_t>(u);
          if (cp >= 0xD800 && cp <= 0xDFFF) {
            // A high surrogate joined with the low one that follows; any
            // other surrogate stands alone and is replaced.
            long low = s_.substr(i_, 2) == "\\u" ? hex4(i_ + 2) : -1;
            if (cp <= 0xDBFF && low >= 0xDC00 && low <= 0xDFFF) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
              i_ += 6;
            } else {
              cp = text::replacementChar;
            }
          }
          text::appendRune(o, cp);
          break;
        }
        default:
          return false;
      }
    }
    return false;  // cut off
  }

  bool scalar() {
    if (at('"')) return string(nullptr);
    if (at('t')) return word("true");
    if (at('f')) return word("false");
    if (at('n')) return word("null");
    return number();
  }

  // One value of any kind, nested to any depth without recursion.
  bool skipValue() {
    std::vector<char> open;  // the closing brackets still owed
    for (;;) {
      space();
      if (eat('{') || eat('[')) {
        const char close = s_[i_ - 1] == '{' ? '}' : ']';
        space();
        if (!eat(close)) {
          open.push_back(close);
          if (close == '}' && !memberName()) return false;
          continue;
        }
      } else if (!scalar()) {
        return false;
      }
      // After a value: close what ends here, or go on to the next element.
      for (;;) {
        if (open.empty()) return true;
        space();
        if (eat(open.back())) {
          open.pop_back();
          continue;
        }
        if (!eat(',')) return false;
        if (open.back() == '}' && !memberName()) return false;
        break;
      }
    }
  }

  bool memberName() {
    space();
    if (!string(nullptr)) return false;
    space();
    return eat(':');
  }
};

}  // namespace

std::map<std::string, std::string> decodeBody(std::string_view body) { return reader(body).object(); }

}  // namespace dorvel
