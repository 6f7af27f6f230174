// The process-wide log: every line goes to the log file (once set up) and to
// standard error. Lines begin with the local date and time
// ("2006/01/02 15:04:05 "); a line break is added when the message has none.
// Safe to call from any thread; each line is written whole.
#pragma once

#include <string>
#include <string_view>

namespace dorvel {

// Opens "dorvel-tv-kurulum.log" in $TMPDIR ("/tmp" when empty or unset),
// write-only, mode 0600, emptied. The path is never followed as a symbolic
// link: a link there (or anything but a regular file of this user with no
// other name) is removed and a fresh file made with O_EXCL. On failure the
// log stays on standard error only, silently. A later call replaces the
// file of an earlier one.
void setupLog();

// The file setupLog opens, for the current environment.
std::string logPath();

void logLine(std::string_view message);

// Logs the message and ends the process with status 1.
[[noreturn]] void logFatal(std::string_view message);

}  // namespace dorvel
