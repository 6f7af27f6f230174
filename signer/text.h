// Small text helpers shared inside the signer.
#pragma once

#include <string>
#include <string_view>

namespace dorvel::signer {

// `s` without ASCII white space (space, \t, \n, \v, \f, \r) at either end.
std::string_view trimSpace(std::string_view s);

// Every occurrence of `from` (non-empty) replaced by `to`, left to right.
std::string replaceAll(std::string_view s, std::string_view from, std::string_view to);

}  // namespace dorvel::signer
