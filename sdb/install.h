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

// Returns the TV's install output on success. Progress goes through
// `progress` from "connect" 45 to "done" 100. Without `mayUninstall` a
// failed install is never followed by an uninstall (a retry that only
// waited for the TV's clock must not delete the user's copy).
std::expected<installDone, installFailure> pushInstallAndLaunch(const std::string& address,
                                                               std::string_view package,
                                                               const progressFunc& progress,
                                                               const logFunc& log = {},
                                                               bool mayUninstall = true);

}  // namespace dorvel::sdb
