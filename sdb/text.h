// Small text helpers for what TVs print.
#pragma once

#include <string>
#include <string_view>

namespace dorvel::sdb {

// Removes white space from both ends: the ASCII space characters (space,
// \t \n \v \f \r) and the other Unicode white-space characters in UTF-8
// (U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F,
// U+3000). A zero byte is not white space.
std::string_view trimSpace(std::string_view s);

// s without any zero byte.
std::string removeZeros(std::string_view s);

}  // namespace dorvel::sdb
