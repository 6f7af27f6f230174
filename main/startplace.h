// Whether the app runs from where a user would eject or never find it
// again: a mounted disk image (or any volume under /Volumes), or the
// read-only copy that Gatekeeper's App Translocation runs a quarantined app
// from. The serving process keeps running about three minutes after the
// last tab closes, so "Eject" then says the image is in use, and nothing in
// the Dock or in Force Quit ends it. The welcome screen then suggests
// moving the app to Applications.
#pragma once

#include <string>
#include <string_view>

namespace dorvel {

// The decision, from the executable's path and whether its file system is
// mounted read-only.
bool outsideApplications(std::string_view executablePath, bool readOnlyVolume);

// The decision for this process on macOS; always false elsewhere (a Linux
// package may well live on a read-only /usr).
bool startedOutsideApplications();

}  // namespace dorvel
