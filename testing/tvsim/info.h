// The TV's plain-HTTP info endpoint (GET /api/v2/, port 8001 on a real TV),
// which answers whether or not Developer Mode is on.
#pragma once

#include <string>

#include "testing/tvsim/tv.h"

namespace tvsim {

// The JSON a TV of these options answers, as TVs write it: strings go out
// as they are but for quotes and backslashes, so raw control characters in
// the name stay raw.
std::string infoJSON(const options& o, const std::string& ownIP);

// Serves one accepted connection of the info endpoint: reads the request
// head and answers as --info-fault says. `ownIP` is the listening address.
void serveInfo(tv& t, int fd, int conn, const std::string& peer, const std::string& ownIP);

}  // namespace tvsim
