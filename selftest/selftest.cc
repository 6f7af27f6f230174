#include "selftest/selftest.h"

#include <iostream>

namespace dorvel::selftest {

int selftest(const std::vector<std::string>& args) {
  std::cerr << "error: unknown selftest " << (args.empty() ? "" : args[0]) << "\n";
  return 1;
}

}  // namespace dorvel::selftest
