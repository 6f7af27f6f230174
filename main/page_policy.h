// The Content-Security-Policy of the wizard page: its own origin, and of
// inline code only the very scripts and style sheets it was served with.
#pragma once

#include <string>
#include <string_view>

namespace dorvel {

// The policy for `page`, the HTML exactly as it is sent: every element
// written "<script>" or "<style>" (no attributes) is allowed by the SHA-256
// of its text; nothing else inline runs or applies, style attributes in
// markup included. Loads go to the page's own origin only; the page cannot
// be framed, change its base or post forms elsewhere.
std::string pagePolicy(std::string_view page);

}  // namespace dorvel
