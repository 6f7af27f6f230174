// The idle watcher that ends the wizard once its page has been gone long enough.
#include <cstdlib>
#include <thread>

#include "main/app.h"
#include "main/log.h"

namespace dorvel {

bool app::abandoned() { return abandoned(std::chrono::steady_clock::now()); }

bool app::abandoned(std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(mu);
  return clients.empty() && !installing && now - lastSeen > timings.abandonAfter;
}

void app::exitWhenAbandoned() {
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    next += timings.idleTick;
    std::this_thread::sleep_until(next);
    if (abandoned()) {
      logLine("wizard closed, exiting");
      // Other threads (streams, commands) may still run: end at once rather
      // than run static destructors under them.
      std::_Exit(0);
    }
  }
}

}  // namespace dorvel
