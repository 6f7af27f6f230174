// Percent-decoding of URL parts, shared by the sign-in callback and the
// wizard's page server.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dorvel::oauth {

// %XX becomes its byte; with `plusIsSpace` (query components) "+" becomes
// a space. Nothing when a "%" is not followed by two hexadecimal digits.
std::optional<std::string> unescape(std::string_view s, bool plusIsSpace);

}  // namespace dorvel::oauth
