// Serving from a process of its own when started as a Mac app.
//
// LaunchServices starts an app only when no process of it runs: a
// double-click on a running app merely sends it a "reopen" event, which a
// windowless wizard cannot answer. So an app bundle's executable does not
// serve itself: it starts itself again with `servingFlag`, in a session of
// its own, and ends at once. The app is then no longer running as far as
// LaunchServices knows, the next double-click starts the executable again,
// and that start finds the port taken and opens the page of the one that
// serves. The serving process is the same executable of the same bundle, so
// it keeps the app's identity (the Local Network permission included).
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace dorvel {

// The first argument of the process that serves after a hand-over.
inline constexpr std::string_view servingFlag = "-serving";

enum class launchMode { serve, handOver };

// What a start does, given its argv[0] and the arguments after it: hand
// over when argv[0] is an app bundle's executable ("….app/Contents/MacOS/…")
// and the start is not already the serving one; serve otherwise (a start
// from a terminal or a Linux package, and every self-test).
launchMode chooseLaunch(std::string_view argv0, const std::vector<std::string>& args);

// Starts `program` with `servingFlag` as its only argument, in a new session
// (no controlling terminal, a process group of its own), standard input from
// /dev/null, standard output and error shared with this process, and returns
// without waiting. The error names the failed step.
std::expected<void, std::string> handOver(const std::string& program);

}  // namespace dorvel
