// Text from outside (what a TV prints, its banner, a reason it gives) made
// safe for one log line: nothing in it can end the line or start another.
#pragma once

#include <string>
#include <string_view>

namespace dorvel::text {

// `s` with every control character (U+0000..U+001F, U+007F) written as an
// escape: "\n", "\r", "\t", others "\xHH". Everything else stays as it is.
std::string escapeControls(std::string_view s);

}  // namespace dorvel::text
