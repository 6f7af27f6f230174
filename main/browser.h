// Opening a web address in the user's default browser.
#pragma once

#include <string>

namespace dorvel {

// Starts the platform's opener ("open" on macOS, "xdg-open" elsewhere) with
// `url` as its only argument and returns without waiting; the child is
// reaped in the background. A start failure is logged as
// "browser open failed: %v" and otherwise ignored.
void openBrowser(const std::string& url);

}  // namespace dorvel
