// The progress callback that the push and install steps report through.
#pragma once

#include <functional>
#include <string>

namespace dorvel::sdb {

// Called synchronously on the task that runs the push and install, between
// SDB packets; it must return quickly (the TV waits for the next OKAY).
using progressFunc =
    std::function<void(const std::string& stage, int percent, const std::string& message)>;

}  // namespace dorvel::sdb
