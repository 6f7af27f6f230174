// The bridge token that the served page must send back with every command.
#pragma once

#include <string>

namespace dorvel {

// 16 bytes from the system's cryptographic random source as 32 lowercase
// hexadecimal digits, high nibble first. A random source that fails ends
// the process (fatal log line): the wizard cannot be guarded without it.
std::string randomToken();

}  // namespace dorvel
