// Entry point: the hidden self-test forms, otherwise the wizard.
#include <string>
#include <vector>

#include "main/wizard.h"
#include "selftest/selftest.h"

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]).starts_with("-selftest")) {
    return dorvel::selftest::selftest(std::vector<std::string>(argv + 1, argv + argc));
  }
  return dorvel::runWizard();
}
