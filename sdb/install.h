// The last leg of an install: push the re-signed package to the TV,
// install it there and launch the app.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "sdb/progress.h"

namespace dorvel::sdb {

struct installFailure {
  std::string message;  // user-facing text, shown unchanged
  std::string output;   // the TV's install output so far (may be empty)
};

// Returns the TV's install output on success. Progress goes through
// `progress` from "connect" 45 to "done" 100.
std::expected<std::string, installFailure> pushInstallAndLaunch(const std::string& address,
                                                               std::string_view package,
                                                               const progressFunc& progress);

}  // namespace dorvel::sdb
