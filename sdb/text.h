// Small text helpers for what TVs print.
#pragma once

#include <string>
#include <string_view>

#include "text/space.h"

namespace dorvel::sdb {

// The program's white-space rule (text/space.h); a zero byte is not white
// space.
using text::trimSpace;

// s without any zero byte.
std::string removeZeros(std::string_view s);

}  // namespace dorvel::sdb
