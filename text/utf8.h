// UTF-8 decoding as the rest of the program reads user and peer text.
// Only shortest forms of scalar values count: overlong forms, surrogates,
// values beyond U+10FFFF and cut-off sequences decode as one bad byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dorvel::text {

inline constexpr char32_t replacementChar = 0xFFFD;

struct rune {
  char32_t cp;       // the character, or replacementChar for a bad byte
  std::size_t size;  // bytes taken: 1 to 4, or 0 for an empty text
};

// The character that begins `s`. A bad byte gives {replacementChar, 1}.
rune decodeRune(std::string_view s);

// The character that ends `s`. A bad last byte gives {replacementChar, 1}.
rune decodeLastRune(std::string_view s);

// Appends the UTF-8 form of `cp`; surrogates and values beyond U+10FFFF
// are written as U+FFFD.
void appendRune(std::string& out, char32_t cp);

}  // namespace dorvel::text
