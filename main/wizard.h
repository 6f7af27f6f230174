// The wizard server: start-up, the loopback web bridge and its lifetime.
#pragma once

#include <cstdint>

#include "main/app.h"
#include "net/http_server.h"

namespace dorvel {

// The wizard's port on 127.0.0.1.
inline constexpr std::uint16_t wizardPort = 47940;

// The request router of the wizard server listening on `port`: requests
// whose Host is not "127.0.0.1:<port>" or "localhost:<port>" get 403
// "forbidden" (a page on another site that rebinds its name to this
// machine must not read the token), and so do targets in absolute form that
// name another host; then "/api/events", "/api/alive", the three command
// routes behind their gates, and the page for every other path.
net::httpServer::handler wizardRoutes(app& a, std::uint16_t port);

// Runs the wizard until the process ends; returns the exit status (0 when
// another instance already serves: the browser is pointed at it).
int runWizard();

}  // namespace dorvel
