// One line that names this program and the system it runs on, for the
// details a user copies when asking for help.
#pragma once

#include <string>

namespace dorvel {

// "Dorvel TV Kurulum <version>, <system> <its version> (<machine>)", for
// example "Dorvel TV Kurulum 1.0.0, macOS 15.1 (arm64)". Never fails: a
// part that cannot be read is left out.
std::string appInfo();

}  // namespace dorvel
