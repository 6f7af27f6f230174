// The hidden self-test command line: single install stages from a terminal.
#pragma once

#include <string>
#include <vector>

namespace dorvel::selftest {

// `args` are the process arguments after the program name, subcommand
// first. Returns the exit status (0 or 1).
int selftest(const std::vector<std::string>& args);

}  // namespace dorvel::selftest
