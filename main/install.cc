// The install command and its pipeline: sign-in, key, certificate request,
// certificate, re-signed package, push/install/launch with one retry.
#include <future>
#include <thread>

#include "dorvel/settings.h"
#include "main/app.h"
#include "main/assets.h"
#include "main/browser.h"
#include "main/log.h"
#include "oauth/listener.h"
#include "sdb/install.h"
#include "signer/cert_request.h"
#include "signer/csr.h"
#include "signer/issued_cert.h"
#include "signer/key.h"
#include "signer/resign_wgt.h"
#include "text/escape.h"
#include "text/space.h"

namespace dorvel {

namespace {

constexpr const char* appID = "DorvelSgTV.DorvelSamsung";

constexpr std::string_view cancelledText =
    "Kurulumdan vazgeçildi; TV'nizde hiçbir şey değişmedi. İsterseniz yeniden başlatabilirsiniz.";

std::string value(const stringMap& m, const char* key) {
  auto it = m.find(key);
  return it == m.end() ? "" : it->second;
}

std::expected<std::string_view, std::string> readAsset(const std::string& path) {
  auto bytes = asset(path);
  if (!bytes) return std::unexpected("open " + path + ": file does not exist");
  return *bytes;
}

bool isDeadline(const std::string& err) {
  const std::string_view d = oauth::deadlineExceeded;
  return err == d || err.ends_with(": " + std::string(d));
}

// The sign-in task's one result, handed to the pipeline.
struct signInHandover {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<std::expected<oauth::samsungAuth, std::string>> result;
};

}  // namespace

std::string signInPageURL() {
  return std::string("https://") + settings::accountHost +
         "/mobile/account/check.do?serviceID=r869bvim1m&actionID=StartOAuth2&accessToken=Y"
         "&redirect_uri=http://localhost:4794/signin/callback";
}

void app::handleInstall(const stringMap& m) {
  const std::string ip(text::trimSpace(value(m, "ip")));
  const std::string duid(text::trimSpace(value(m, "duid")));
  if (ip.empty() || duid.empty()) {
    // Nothing ran: only the page that asked hears of it.
    emitTo(sender(m), "installError", {{"stage", "validation"}, {"message", "Önce TV'ye bağlanıp DUID okunmalı."}});
    return;
  }
  {
    std::unique_lock lock(mu);
    if (installing) {
      // One install at a time; the extra request is dropped. Its own page
      // follows the running install; another page is told that its install
      // did not start, and only it: the running install's page stays put.
      const bool samePage = installSender == sender(m);
      lock.unlock();
      if (!samePage)
        emitTo(sender(m), "installError",
               {{"stage", "failed"}, {"message", "Kurulum şu anda başlatılamadı; biraz sonra tekrar deneyin."}});
      return;
    }
    installing = true;
    installSender = sender(m);
    status = installStatus{};
    status.running = true;
    status.ip = ip;
    status.duid = duid;
  }
  struct clearGate {
    app& a;
    ~clearGate() {
      std::lock_guard lock(a.mu);
      a.installing = false;
      // An end the outcome event did not record (an exception on its way
      // out) must not leave pages shown a running install.
      a.status.running = false;
      a.status.signIn.reset();
    }
  } gate{*this};

  auto done = install(ip, duid);
  bool cancelled = false;
  {
    std::lock_guard lock(mu);
    cancelled = status.cancelled;
  }
  if (!done && cancelled) {
    logLine("install cancelled: " + done.error());
    emit("installError", {{"stage", "cancelled"}, {"message", std::string(cancelledText)}});
  } else if (!done) {
    logLine("install failed: " + text::escapeControls(done.error()));
    emit("installError", {{"stage", "failed"}, {"message", done.error()}});
  } else if (!done->launched) {
    emit("installSuccess", {{"ip", ip}, {"duid", duid}, {"appId", appID}, {"launched", false}});
  } else {
    emit("installSuccess", {{"ip", ip}, {"duid", duid}, {"appId", appID}});
  }
}

std::expected<installOutcome, std::string> app::install(const std::string& ip, const std::string& duid) {
  // The sign-in wait, which "Vazgeç" on the page may end, begins with the
  // first report: a page opening after it is told a sign-in is awaited.
  auto ctx = oauth::context::withTimeout(timings.signInDeadline);
  {
    std::lock_guard lock(mu);
    status.signIn = ctx;
    status.waiting = "signIn";
    status.waitingSince = std::chrono::steady_clock::now();
  }
  progress("auth", 5, "Samsung hesabı açılıyor");

  // The key depends on nothing the sign-in brings, so it is made while the
  // user signs in, on a task of its own: its cost (a fraction of a second,
  // more on a slow machine) no longer lies between the sign-in and the
  // certificate request. Each run makes its own; a run that ends early
  // waits for it here and drops it.
  using keyResult = decltype(signer::newDistributorKey());
  auto keyTask = std::make_shared<std::packaged_task<keyResult()>>(signer::newDistributorKey);
  auto keyMade = keyTask->get_future();
  std::thread keyThread = startTask([keyTask] { (*keyTask)(); });
  struct joinKey {
    std::thread& t;
    ~joinKey() {
      if (t.joinable()) t.join();
    }
  } keyJoined{keyThread};

  // The sign-in page opens only once every address the browser may reach
  // "localhost" on is ours: whoever held one of them would get the token.
  oauth::listenerOptions listenerOpts;
  listenerOpts.accountHost = settings::accountHost;
  listenerOpts.log = [](const std::string& line) { logLine(line); };
  auto opened = oauth::signInListener::open(std::move(listenerOpts));
  if (!opened) return std::unexpected(opened.error());
  std::shared_ptr<oauth::signInListener> listener = std::move(*opened);

  auto handover = std::make_shared<signInHandover>();
  std::thread signIn = startTask([ctx, handover, listener] {
    auto r = listener->wait(*ctx);
    std::lock_guard lock(handover->mu);
    handover->result = std::move(r);
    handover->cv.notify_all();
  });
  struct endSignIn {
    std::shared_ptr<oauth::context> ctx;
    std::thread& t;
    ~endSignIn() {
      ctx->cancel();
      t.join();
    }
  } end{ctx, signIn};

  std::this_thread::sleep_for(timings.browserDelay);
  // Given up on meanwhile ("Vazgeç"): no sign-in page for an install that is over.
  if (!ctx->err()) openBrowser(signInPageURL());

  std::expected<oauth::samsungAuth, std::string> got;
  {
    std::unique_lock lock(handover->mu);
    handover->cv.wait(lock, [&] { return handover->result.has_value(); });
    got = std::move(*handover->result);
  }
  {
    // From here on the install runs to its end: no cancel cuts it half-way.
    std::lock_guard lock(mu);
    status.signIn.reset();
    status.waiting.clear();
    // A cancel that crossed the credentials on their way in came too late.
    if (got) status.cancelled = false;
  }
  if (!got) {
    if (isDeadline(got.error())) {
      return std::unexpected("Samsung girişi 10 dakika içinde tamamlanmadı. Tekrar deneyin.");
    }
    return std::unexpected(got.error());
  }
  const oauth::samsungAuth& auth = *got;
  if (auth.Email.empty()) {
    return std::unexpected(std::string("Samsung hesabınızda kayıtlı bir e-posta adresi yok. ") +
                           settings::accountHost +
                           " adresinde hesabınıza bir e-posta ekleyip tekrar deneyin.");
  }

  progress("cert_csr", 15, "TV için anahtar hazırlanıyor");
  auto key = keyMade.get();
  if (!key) return std::unexpected(key.error());
  auto csr = signer::generateDistributorCSR(key->get(), auth.Email, duid);
  if (!csr) return std::unexpected(csr.error());

  progress("cert_request", 28, "Samsung'dan TV sertifikası alınıyor");
  auto cert = signer::fetchDistributorCert(auth.AccessToken, auth.UserID, *csr);
  if (!cert) return std::unexpected(cert.error());

  // A certificate the TV cannot take (another CA, another key, other TVs)
  // ends the install here: pushed, it would fail only after the whole transfer.
  {
    auto embeddedCA = readAsset("assets/vd_tizen_dev_public2.crt");
    if (!embeddedCA) return std::unexpected(embeddedCA.error());
    auto usable = signer::checkIssuedCert(*cert, *embeddedCA, *csr);
    if (!usable) return std::unexpected(usable.error());
    // A TV refuses a certificate for other TVs; nothing on the way to it
    // would notice.
    auto forThisTV = signer::checkCertDeviceID(*cert, duid);
    if (!forThisTV) return std::unexpected(forThisTV.error());
  }

  progress("sign_wgt", 40, "Paket TV'nize özel imzalanıyor");
  auto wgt = readAsset("assets/DorvelSamsung.wgt");
  if (!wgt) return std::unexpected(wgt.error());
  auto ca = readAsset("assets/vd_tizen_dev_public2.crt");
  if (!ca) return std::unexpected(ca.error());
  auto signedWGT = signer::resignWGT(*wgt, *ca, key->get(), *cert);
  if (!signedWGT) return std::unexpected(signedWGT.error());

  return pushInstallWithRetry(ip, *signedWGT, *cert);
}

}  // namespace dorvel
