// The install's last step and what follows a failure of it. A second
// attempt repeats what the TV refused, so a failure only gets one where it
// can help: after a short pause for a connection that broke or an install
// the TV did not explain (a refused signature, a push the TV refused with
// its reason, or a locked screen would only meet the same answer), and
// after a countdown for a TV whose clock is a little behind a certificate
// issued moments ago. An uninstall deletes the user's app and its data: it
// runs only where the TV names another author's copy, and only after the
// user agreed on the page.
#include <cstdint>
#include <cstdlib>
#include <thread>

#include "main/app.h"
#include "main/body.h"
#include "main/log.h"
#include "main/token.h"
#include "sdb/install.h"
#include "signer/cert_age.h"
#include "text/escape.h"

namespace dorvel {

namespace {

using namespace std::chrono_literals;

// A certificate younger than this, refused as not yet valid, means a TV
// clock a little behind; an older one, a clock that is wrong.
constexpr auto freshCertificate = 15min;

// On the progress line while the whole push and install starts over, so that
// the bar going back to the connect is not left unexplained.
constexpr std::string_view retryText = "Bir sorun oldu, yeniden deneniyor…";

constexpr std::string_view clockWaitText =
    "TV'nin saati biraz geri; kurulum 2 dakika sonra kendiliğinden yeniden denenecek. Bu sekmeyi açık bırakın.";

enum class afterFailure { retry, waitForClock, askToUninstall, stop };

afterFailure whatNext(const sdb::installFailure& f, std::string_view certPEM) {
  switch (f.trouble) {
    case sdb::installTrouble::other:
      return afterFailure::retry;
    case sdb::installTrouble::anotherCopy:
      return afterFailure::askToUninstall;
    case sdb::installTrouble::notYetValid: {
      auto age = signer::certificateAge(certPEM, std::chrono::system_clock::now());
      return age && *age < freshCertificate ? afterFailure::waitForClock : afterFailure::stop;
    }
    case sdb::installTrouble::certificateChain:
    case sdb::installTrouble::expired:
    case sdb::installTrouble::certificateRefused:
    case sdb::installTrouble::noSpace:
    case sdb::installTrouble::pushRefused:
    case sdb::installTrouble::screenLocked:
    case sdb::installTrouble::pushCeiling:
    case sdb::installTrouble::badPackage:
      break;
  }
  return afterFailure::stop;
}

std::chrono::milliseconds fromTestEnvironment(const char* name, long long most, std::chrono::milliseconds otherwise) {
  if (const char* v = std::getenv(name); v && *v) {
    char* end = nullptr;
    const long long ms = std::strtoll(v, &end, 10);
    if (*end == '\0' && ms >= 0 && ms <= most) return std::chrono::milliseconds(ms);
  }
  return otherwise;
}

}  // namespace

std::chrono::milliseconds appTimings::clockWaitDefault() {
  return fromTestEnvironment("DORVEL_TEST_CLOCK_WAIT_MS", 120000, 120s);
}

std::chrono::milliseconds appTimings::consentWaitDefault() {
  return fromTestEnvironment("DORVEL_TEST_CONSENT_WAIT_MS", 600000, 600s);
}

bool app::awaitUninstallConsent() {
  std::unique_lock lock(mu);
  consentAwaited = true;
  consentAnswer.reset();
  // A page that opens meanwhile is shown the question too.
  status.waiting = "consent";
  status.waitingSince = std::chrono::steady_clock::now();
  status.waitUntil = {};
  lock.unlock();
  emit("uninstallConsent", {});
  lock.lock();
  const bool answered = consentGiven.wait_for(lock, timings.consentWait, [&] { return consentAnswer.has_value(); });
  consentAwaited = false;
  if (status.waiting == "consent") status.waiting.clear();
  const bool remove = answered && *consentAnswer;
  consentAnswer.reset();
  lock.unlock();
  logLine(!answered ? "no answer about the other copy within the time allowed; it stays"
          : remove  ? "the user agreed to remove the other copy"
                    : "the user chose to keep the other copy");
  return remove;
}

void app::serveConsent(const net::httpRequest& req, net::responseWriter& w) {
  auto tok = req.header("X-Dorvel-Token");
  if (req.method != "POST" || !tok || !sameToken(*tok, token)) return net::writeError(w, 403, "forbidden");
  const std::string answer = decodeBody(std::string_view(req.body).substr(0, 4096))["answer"];
  if (answer != "remove" && answer != "cancel") return net::writeError(w, 400, "bad answer");
  {
    std::lock_guard lock(mu);
    // The first answer counts; one while nothing is asked is dropped.
    if (consentAwaited && !consentAnswer) {
      consentAnswer = answer == "remove";
      consentGiven.notify_all();
    }
  }
  w.writeHead(204);
}

std::expected<installOutcome, std::string> app::pushInstallWithRetry(const std::string& ip,
                                                                     std::string_view package,
                                                                     std::string_view certPEM) {
  sdb::progressFunc report = [this](const std::string& stage, int percent, const std::string& message) {
    progress(stage, percent, message);
  };
  sdb::logFunc log = [](const std::string& line) { logLine(line); };
  auto attempt = [&](sdb::uninstallRule rule) { return sdb::pushInstallAndLaunch(ip, package, report, log, rule); };

  auto pushed = attempt(sdb::uninstallRule::never);
  for (int failures = 1; !pushed; ++failures) {
    const sdb::installFailure& f = pushed.error();
    const std::string attemptName = "install attempt " + std::to_string(failures);
    const afterFailure next = whatNext(f, certPEM);
    if (next == afterFailure::askToUninstall) {
      // Only the TV's own words for another author's copy lead here, and
      // only the user's "yes" removes it: its settings and sign-ins go too.
      logLine(attemptName + " failed, another author's copy is in the way; asking the user: " +
              text::escapeControls(f.message));
      if (!awaitUninstallConsent()) break;
      pushed = attempt(sdb::uninstallRule::beforeInstall);
      break;
    }
    if (failures > 1) break;
    if (next == afterFailure::retry) {
      logLine(attemptName + " failed, retrying: " + text::escapeControls(f.message));
      emit("installProgress", {{"stage", "retry"}, {"percent", std::int64_t{45}}, {"message", std::string(retryText)}});
      std::this_thread::sleep_for(timings.retryPause);
      pushed = attempt(sdb::uninstallRule::never);
    } else if (next == afterFailure::waitForClock) {
      const auto secs = std::chrono::duration_cast<std::chrono::seconds>(timings.clockWait + 999ms);
      logLine(attemptName + " failed, the TV's clock is behind the new certificate; retrying in " +
              std::to_string(secs.count()) + " s: " + text::escapeControls(f.message));
      setWaiting("clock", std::chrono::steady_clock::now() + timings.clockWait);
      emit("installProgress", {{"stage", "clock_wait"},
                               {"percent", std::int64_t{75}},
                               {"message", std::string(clockWaitText)},
                               {"seconds", static_cast<std::int64_t>(secs.count())}});
      std::this_thread::sleep_for(timings.clockWait);
      setWaiting("");
      // An install nobody watches any more is not tried again: nobody
      // would see its outcome, and a TV that changes under a closed
      // wizard surprises its owner. A page being reloaded gets a moment.
      if (!pageOpen(timings.pageGrace)) {
        logLine("clock wait over with no wizard page open; the install is not tried again");
        break;
      }
      pushed = attempt(sdb::uninstallRule::never);
    } else {
      logLine(attemptName + " failed, not retried (" + std::string(sdb::troubleName(f.trouble)) +
              "): " + text::escapeControls(f.message));
      break;
    }
  }
  if (!pushed) return std::unexpected(pushed.error().message);
  return installOutcome{pushed->launched};
}

}  // namespace dorvel
