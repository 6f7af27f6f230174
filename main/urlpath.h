// The path of a request target in the form the wizard's routes and its file
// server see it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dorvel {

// The percent-decoded path of `target` (query dropped; an absolute-form
// target reduced to its path), or nothing when an escape is malformed.
std::optional<std::string> decodedPath(std::string_view target);

// "." and ".." resolved, repeated slashes folded, rooted at "/"; a trailing
// slash is kept (as a router keeps it) when `keepTrailingSlash`.
std::string cleanPath(std::string_view p, bool keepTrailingSlash);

// The percent-decoded value of the first `key`=value pair in the query of
// `target`, or nothing when there is none or its escapes are malformed.
std::optional<std::string> queryValue(std::string_view target, std::string_view key);

}  // namespace dorvel
