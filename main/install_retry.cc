// The install's last step and what follows a failure of it. An uninstall
// deletes the user's app and its data, and a second attempt repeats what
// the TV refused, so a failure only gets another attempt where one can
// help: after a short pause for a connection that broke or an install the
// TV did not explain (a push the TV refused with its reason, or a locked
// screen, would only meet the same answer), and after a countdown for a TV
// whose clock is a little behind a certificate issued moments ago.
#include <cstdint>
#include <cstdlib>
#include <thread>

#include "main/app.h"
#include "main/log.h"
#include "sdb/install.h"
#include "signer/cert_age.h"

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

enum class afterFailure { retry, waitForClock, stop };

afterFailure whatNext(const sdb::installFailure& f, std::string_view certPEM) {
  switch (f.trouble) {
    case sdb::installTrouble::other:
    case sdb::installTrouble::anotherCopy:
      return afterFailure::retry;
    case sdb::installTrouble::notYetValid: {
      auto age = signer::certificateAge(certPEM, std::chrono::system_clock::now());
      return age && *age < freshCertificate ? afterFailure::waitForClock : afterFailure::stop;
    }
    case sdb::installTrouble::certificateChain:
    case sdb::installTrouble::expired:
    case sdb::installTrouble::noSpace:
    case sdb::installTrouble::pushRefused:
    case sdb::installTrouble::screenLocked:
      break;
  }
  return afterFailure::stop;
}

}  // namespace

std::chrono::milliseconds appTimings::clockWaitDefault() {
  if (const char* v = std::getenv("DORVEL_TEST_CLOCK_WAIT_MS"); v && *v) {
    char* end = nullptr;
    const long long ms = std::strtoll(v, &end, 10);
    if (*end == '\0' && ms >= 0 && ms <= 120000) return std::chrono::milliseconds(ms);
  }
  return 120s;
}

std::expected<installOutcome, std::string> app::pushInstallWithRetry(const std::string& ip,
                                                                     std::string_view package,
                                                                     std::string_view certPEM) {
  sdb::progressFunc report = [this](const std::string& stage, int percent, const std::string& message) {
    progress(stage, percent, message);
  };
  sdb::logFunc log = [](const std::string& line) { logLine(line); };
  auto attempt = [&](bool mayUninstall) { return sdb::pushInstallAndLaunch(ip, package, report, log, mayUninstall); };

  auto pushed = attempt(true);
  if (!pushed) {
    const sdb::installFailure& f = pushed.error();
    switch (whatNext(f, certPEM)) {
      case afterFailure::retry:
        logLine("install attempt 1 failed, retrying: " + f.message);
        emit("installProgress", {{"stage", "retry"}, {"percent", std::int64_t{45}}, {"message", std::string(retryText)}});
        std::this_thread::sleep_for(timings.retryPause);
        pushed = attempt(true);
        break;
      case afterFailure::waitForClock: {
        const auto secs = std::chrono::duration_cast<std::chrono::seconds>(timings.clockWait + 999ms);
        logLine("install attempt 1 failed, the TV's clock is behind the new certificate; retrying in " +
                std::to_string(secs.count()) + " s: " + f.message);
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
        // Only the clock was in the way: this attempt never uninstalls.
        pushed = attempt(false);
        break;
      }
      case afterFailure::stop:
        logLine("install attempt 1 failed, not retried (" + std::string(sdb::troubleName(f.trouble)) +
                "): " + f.message);
        break;
    }
  }
  if (!pushed) return std::unexpected(pushed.error().message);
  return installOutcome{pushed->launched};
}

}  // namespace dorvel
