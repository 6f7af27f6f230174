// The one white-space rule of the program, for every text that is trimmed:
// addresses and DUIDs from the page, credentials from the sign-in, e-mail
// and PEM lines in the signer, and what TVs print.
#pragma once

#include <string_view>

namespace dorvel::text {

// The ASCII spaces (space, \t \n \v \f \r) and the other Unicode
// white-space characters: U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000.
bool isSpace(char32_t c);

// `s` without white space at either end. Only well-formed UTF-8 counts:
// an overlong form of a space (C0 A0, E0 80 85) or a cut-off sequence is
// kept, and so is a zero byte.
std::string_view trimSpace(std::string_view s);

}  // namespace dorvel::text
