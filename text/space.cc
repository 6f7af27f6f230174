#include "text/space.h"

#include "text/utf8.h"

namespace dorvel::text {

bool isSpace(char32_t c) {
  switch (c) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trimSpace(std::string_view s) {
  // A bad byte decodes as U+FFFD, which is not a space: trimming stops there.
  for (rune r = decodeRune(s); r.size != 0 && isSpace(r.cp); r = decodeRune(s)) s.remove_prefix(r.size);
  for (rune r = decodeLastRune(s); r.size != 0 && isSpace(r.cp); r = decodeLastRune(s)) s.remove_suffix(r.size);
  return s;
}

}  // namespace dorvel::text
