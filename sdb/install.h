// The last leg of an install: push the re-signed package to the TV,
// install it there and launch the app.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "sdb/install_failure.h"
#include "sdb/progress.h"

namespace dorvel::sdb {

struct installFailure {
  std::string message;  // user-facing text, shown unchanged
  std::string output;   // the TV's install output so far (may be empty)
  // What the last install output says; `other` when no install ran.
  installTrouble trouble = installTrouble::other;
};

struct installDone {
  std::string output;    // the TV's install output
  bool launched = true;  // false when the TV did not start the app
};

// English lines for the program's log (the uninstall's answers).
using logFunc = std::function<void(const std::string& line)>;

// What may be done about another author's copy that the TV names as the
// obstacle (installTrouble::anotherCopy). Uninstalling deletes the user's
// app with its settings and sign-ins, so nothing else ever uninstalls.
enum class uninstallRule {
  never,         // the failure is returned (the wizard asks the user first)
  onAnotherCopy, // uninstall and install once more on the same connection (the self-test)
  beforeInstall, // the user agreed: uninstall after the push, then install
};

// The package is one for a TV: not empty, a ZIP archive (a local file
// header first, an end-of-central-directory record at its end). Otherwise
// the user's text, and nothing is pushed.
std::expected<void, std::string> checkPackage(std::string_view package);

// Returns the TV's install output on success. Progress goes through
// `progress` from "connect" 45 to "done" 100. The package is checked
// first (checkPackage).
std::expected<installDone, installFailure> pushInstallAndLaunch(const std::string& address,
                                                               std::string_view package,
                                                               const progressFunc& progress,
                                                               const logFunc& log = {},
                                                               uninstallRule rule = uninstallRule::never);

}  // namespace dorvel::sdb
