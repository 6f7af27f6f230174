// Entry point: the hidden self-test forms, otherwise the wizard (served by a
// process of its own when started as a Mac app, see main/handover.h).
#include <string>
#include <vector>

#include "main/handover.h"
#include "main/wizard.h"
#include "selftest/selftest.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0].starts_with("-selftest")) {
    return dorvel::selftest::selftest(args);
  }
  // The launcher ends as soon as the serving process is started; should that
  // fail, it serves itself.
  if (argc > 0 && dorvel::chooseLaunch(argv[0], args) == dorvel::launchMode::handOver &&
      dorvel::handOver(argv[0])) {
    return 0;
  }
  return dorvel::runWizard();
}
