// What a page that opens learns about the install, and the two things a
// page can do while the Samsung sign-in is awaited: open the sign-in page
// again, or give up on that install.
#include <thread>

#include "main/app.h"
#include "main/browser.h"
#include "main/log.h"
#include "main/token.h"
#include "oauth/context.h"

namespace dorvel {

namespace {

std::int64_t secondsBetween(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  if (to <= from) return 0;
  return std::chrono::duration_cast<std::chrono::seconds>(to - from + std::chrono::milliseconds(999)).count();
}

std::string text(const payload& p, const char* key) {
  auto it = p.find(key);
  if (it == p.end()) return "";
  const auto* s = std::get_if<std::string>(&it->second);
  return s ? *s : "";
}

}  // namespace

void app::noteInstallEventLocked(const event& e, std::chrono::steady_clock::time_point now) {
  const payload& p = *e.Payload;
  if (e.Event == "installProgress") {
    status.stage = text(p, "stage");
    status.message = text(p, "message");
    if (auto it = p.find("percent"); it != p.end()) {
      if (const auto* n = std::get_if<std::int64_t>(&it->second)) status.percent = *n;
    }
  } else if (e.Event == "installSuccess" || e.Event == "installError") {
    // Only the end of the install that ran: other events of these names
    // go to one page alone (emitTo) and never pass here.
    if (!status.running) return;
    status.running = false;
    status.waiting.clear();
    status.signIn.reset();
    status.outcome = e;
    status.endedAt = now;
  }
}

event app::installStateLocked(std::chrono::steady_clock::time_point now) const {
  payload p;
  if (status.running) {
    p = {{"running", true},       {"ip", status.ip},         {"duid", status.duid},
         {"stage", status.stage}, {"percent", status.percent}, {"message", status.message},
         {"waiting", status.waiting}};
    if (!status.waiting.empty())
      p.emplace("waited", std::int64_t{std::chrono::duration_cast<std::chrono::seconds>(now - status.waitingSince).count()});
    if (status.waiting == "clock") p.emplace("seconds", secondsBetween(now, status.waitUntil));
  } else if (status.outcome && now - status.endedAt <= timings.outcomeKept) {
    p = *status.outcome->Payload;
    p["running"] = false;
    p["ended"] = status.outcome->Event;
    p["ip"] = status.ip;
    p["duid"] = status.duid;
  } else {
    p = {{"running", false}};
  }
  return event{"installState", std::make_shared<const payload>(std::move(p))};
}

void app::setWaiting(const std::string& what, std::chrono::steady_clock::time_point until) {
  std::lock_guard lock(mu);
  status.waiting = what;
  status.waitingSince = std::chrono::steady_clock::now();
  status.waitUntil = until;
}

void app::serveSignIn(const net::httpRequest& req, net::responseWriter& w, bool cancel) {
  auto tok = req.header("X-Dorvel-Token");
  if (req.method != "POST" || !tok || !sameToken(*tok, token)) return net::writeError(w, 403, "forbidden");
  std::shared_ptr<oauth::context> signIn;
  {
    std::lock_guard lock(mu);
    if (status.running && status.waiting == "signIn") {
      signIn = status.signIn;
      if (cancel && signIn) status.cancelled = true;
    }
  }
  if (!signIn) {
    logLine(std::string(cancel ? "cancel" : "sign-in page reopen") + " asked for while no sign-in is awaited");
  } else if (cancel) {
    logLine("install cancelled during the sign-in");
    // The listener sees its context end within its poll and closes.
    signIn->cancel();
  } else {
    logLine("sign-in page opened again");
    openBrowser(signInPageURL());
  }
  w.writeHead(204);
}

bool app::pageOpen(std::chrono::milliseconds grace) {
  const auto until = std::chrono::steady_clock::now() + grace;
  // A veiled tab asks every 15 s, and takes a stream once no other tab has one.
  constexpr auto veiledTabSilence = std::chrono::seconds(20);
  for (;;) {
    {
      std::lock_guard lock(mu);
      if (!clients.empty()) return true;
      if (aliveSeen != std::chrono::steady_clock::time_point{} &&
          std::chrono::steady_clock::now() - aliveSeen < veiledTabSilence)
        return true;
    }
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace dorvel
