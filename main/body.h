// The body of a command request, read the way the page's commands expect:
// one JSON object whose string members are kept. The decoding is tolerant
// member by member, strict about the shape of the whole value.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace dorvel {

// The members of the first JSON value of `body`; what follows that value is
// not examined.
// - A body that is empty, not well-formed JSON (cut off, a bad escape, a
//   control byte in a string) or not an object gives an empty map.
// - A string member gives its text. Bytes that are not UTF-8 and lone
//   surrogate escapes become U+FFFD; the other members are kept.
// - A member of any other kind (a number of any size, true, null, an
//   array or object) reads as "".
// - A later member of the same name replaces an earlier one.
std::map<std::string, std::string> decodeBody(std::string_view body);

}  // namespace dorvel
