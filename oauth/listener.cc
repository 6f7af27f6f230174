#include "oauth/listener.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "net/http_server.h"

namespace dorvel::oauth {
namespace {

constexpr std::string_view confirmedHeading = "Samsung hesabı doğrulandı";
constexpr std::string_view confirmedText = "Bu sekmeyi kapatıp Dorvel TV Kurulum sekmesine dönebilirsiniz.";
// A visit without credentials: the user may still be signing in, so this
// tab must not be closed yet.
constexpr std::string_view waitingHeading = "Giriş bekleniyor";
constexpr std::string_view waitingText =
    "Samsung giriş sayfasında giriş yapın; giriş bitince bu sekmeyi kapatabilirsiniz.";

// How often the wait looks at the caller's context between deliveries.
constexpr auto contextPoll = std::chrono::milliseconds(10);
constexpr auto shutdownLimit = std::chrono::milliseconds(2000);

// The one-slot hand-over from the handler to the waiting caller. Shared
// with the server's handler, which may outlive the wait by a little.
struct delivery {
  std::mutex mu;
  std::condition_variable cv;
  std::once_flag once;
  std::optional<samsungAuth> record;
};

std::string pageWith(std::string_view heading, std::string_view text) {
  std::string page =
      "<!doctype html><html lang=\"tr\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
      "<title>Dorvel</title><style>"
      "html,body{height:100%;margin:0}"
      "body{display:flex;align-items:center;justify-content:center;background:#1a0a3e;color:#FFF0F8;"
      "font-family:\"Segoe UI\",Roboto,sans-serif;text-align:center}"
      ".card{padding:32px 36px;border-radius:24px;background:rgba(255,255,255,.12);"
      "box-shadow:inset 0 0 0 1px rgba(255,255,255,.26)}"
      "h1{font-size:24px;margin:0 0 10px}"
      "p{font-size:16px;margin:0;color:rgba(255,240,248,.78)}"
      "</style></head><body><div class=\"card\"><h1>";
  page += heading;
  page += "</h1><p>";
  page += text;
  page += "</p></div></body></html>";
  return page;
}

}  // namespace

// Both pages are made once and never destroyed: an answer the server gave
// up waiting for at shutdown may still be going out while the process
// exits and runs its static destructors.
const std::string& confirmationPage() {
  static const std::string* page = new std::string(pageWith(confirmedHeading, confirmedText));
  return *page;
}

const std::string& waitingPage() {
  static const std::string* page = new std::string(pageWith(waitingHeading, waitingText));
  return *page;
}

std::expected<samsungAuth, std::string> waitForSamsungAuth(context& ctx) {
  return waitForSamsungAuth(ctx, listenerOptions{});
}

std::expected<samsungAuth, std::string> waitForSamsungAuth(context& ctx, const listenerOptions& opts) {
  net::httpServer::options serverOpts;
  serverOpts.bodyLimit = 65536;
  serverOpts.headerTimeout = std::chrono::seconds(10);
  serverOpts.bodyTimeout = std::chrono::seconds(10);
  serverOpts.maxConnections = net::connectionBudget(net::raiseDescriptorLimit(), net::listenerRole::signIn);
  serverOpts.threads = 1;
  serverOpts.log = opts.log;
  auto server = net::httpServer::listen("127.0.0.1", opts.port, serverOpts);
  if (!server) {
    return std::unexpected("giriş dönüş adresi açılamadı (port " + std::to_string(opts.port) +
                           " başka bir uygulamada olabilir): " + server.error());
  }

  auto slot = std::make_shared<delivery>();
  (*server)->serve([slot](const net::httpRequest& req, net::responseWriter& w) {
    w.setHeader("Content-Type", "text/html; charset=utf-8");
    w.setHeader("Cache-Control", "no-store");
    auto auth = parseAuth(req.target + "&" + req.body);
    w.writeHead(200);
    w.write(auth ? confirmationPage() : waitingPage());
    if (!auth) return;
    std::call_once(slot->once, [&] {
      std::lock_guard lock(slot->mu);
      slot->record = std::move(*auth);
      slot->cv.notify_all();
    });
  });
  if (opts.listening) opts.listening((*server)->port());

  std::optional<samsungAuth> record;
  std::optional<std::string> ended;
  {
    std::unique_lock lock(slot->mu);
    for (;;) {
      if (slot->record) {
        record = std::move(slot->record);
        break;
      }
      if ((ended = ctx.err())) break;
      auto until = std::min(ctx.deadline(), context::clock::now() + contextPoll);
      slot->cv.wait_until(lock, until);
    }
  }

  if (record) std::this_thread::sleep_for(opts.pause);
  // The whole close stays within its 2 s: answers in progress get what the
  // final cut-off leaves of it.
  (*server)->shutdown(shutdownLimit - net::httpServer::cutOff);
  server->reset();
  if (record) return std::move(*record);
  return std::unexpected(std::move(*ended));
}

}  // namespace dorvel::oauth
