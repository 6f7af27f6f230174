// Small text helpers shared inside the signer.
#pragma once

#include <string>
#include <string_view>

#include "text/space.h"

namespace dorvel::signer {

// The program's white-space rule (text/space.h).
using text::trimSpace;

// Every occurrence of `from` (non-empty) replaced by `to`, left to right.
std::string replaceAll(std::string_view s, std::string_view from, std::string_view to);

}  // namespace dorvel::signer
