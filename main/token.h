// The bridge token that the served page must send back with every command.
#pragma once

#include <string>
#include <string_view>

namespace dorvel {

// 16 bytes from the system's cryptographic random source as 32 lowercase
// hexadecimal digits, high nibble first. A random source that fails ends
// the process (fatal log line): the wizard cannot be guarded without it.
std::string randomToken();

// True when `got` is `want`, byte for byte. Takes the same time wherever the
// first difference lies.
bool sameToken(std::string_view got, std::string_view want);

}  // namespace dorvel
