#include "oauth/listener.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <boost/asio.hpp>

#include "net/http_server.h"
#include "oauth/callback_check.h"

namespace dorvel::oauth {
namespace {

constexpr std::string_view confirmedHeading = "Samsung hesabı doğrulandı";
constexpr std::string_view confirmedText = "Bu sekmeyi kapatıp Dorvel TV Kurulum sekmesine dönebilirsiniz.";
// A visit without credentials: the user may still be signing in, so this
// tab must not be closed yet.
constexpr std::string_view waitingHeading = "Giriş bekleniyor";
constexpr std::string_view waitingText =
    "Samsung giriş sayfasında giriş yapın; giriş bitince bu sekmeyi kapatabilirsiniz.";

// A visit the account service did not send: said plainly, without
// alarming a user who merely reloaded an old tab.
constexpr std::string_view refusedHeading = "Bu giriş kabul edilmedi";
constexpr std::string_view refusedText =
    "Samsung girişini Dorvel TV Kurulum sekmesindeki Giriş yap ve kur düğmesiyle başlatın.";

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

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// True when this computer has no such address to listen on: its address
// family is switched off, or the loopback interface lacks the address.
bool addressAbsent(const std::string& host) {
  boost::system::error_code ec;
  auto addr = asio::ip::make_address(host, ec);
  if (ec) return false;
  asio::io_context io;
  tcp::acceptor probe(io);
  probe.open(addr.is_v6() ? tcp::v6() : tcp::v4(), ec);
  if (ec) return ec == asio::error::address_family_not_supported || ec == boost::system::errc::protocol_not_supported;
  if (addr.is_v6()) probe.set_option(asio::ip::v6_only(true), ec);
  probe.bind(tcp::endpoint(addr, 0), ec);
  return ec == boost::system::errc::address_not_available;
}

// A peer's bytes in a log line: the path only (the query may hold a
// token), cut short.
std::string logTarget(const net::httpRequest& req) {
  std::string_view path = req.path();
  std::string line = req.method.substr(0, 16) + " " + std::string(path.substr(0, 64));
  if (path.size() > 64) line += "…";
  return line;
}

}  // namespace

// The pages are made once and never destroyed: an answer the server gave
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

const std::string& refusalPage() {
  static const std::string* page = new std::string(pageWith(refusedHeading, refusedText));
  return *page;
}

struct signInListener::state {
  listenerOptions opts;
  std::vector<std::unique_ptr<net::httpServer>> servers;
  std::uint16_t port = 0;
  std::shared_ptr<delivery> slot = std::make_shared<delivery>();
  std::mutex stopMu;
};

signInListener::signInListener(std::unique_ptr<state> s) : s_(std::move(s)) {}

signInListener::~signInListener() { stop(); }

std::uint16_t signInListener::port() const { return s_->port; }

std::expected<std::unique_ptr<signInListener>, std::string> signInListener::open(listenerOptions opts) {
  auto s = std::make_unique<state>();
  s->opts = std::move(opts);
  const auto fail = [&](const std::string& cause) {
    return std::unexpected("giriş dönüş adresi açılamadı (port " + std::to_string(s->opts.port) +
                           " başka bir uygulamada olabilir): " + cause);
  };

  net::httpServer::options serverOpts;
  serverOpts.bodyLimit = 65536;
  serverOpts.headerTimeout = std::chrono::seconds(10);
  serverOpts.bodyTimeout = std::chrono::seconds(10);
  // One server for every address: one share of descriptors and one set of
  // threads, however many addresses "localhost" may lead to.
  serverOpts.maxConnections = net::connectionBudget(net::raiseDescriptorLimit(), net::listenerRole::signIn);
  // One sign-in at a time, a few small pages: one thread serves them all.
  serverOpts.threads = 1;
  serverOpts.log = s->opts.log;

  // Only a computer without an address may go without it; a port held by
  // another program on any address would hand it the sign-in.
  std::vector<std::string> hosts;
  std::string absent;
  for (const auto& host : s->opts.addresses) {
    if (addressAbsent(host)) {
      absent = host;
      continue;
    }
    hosts.push_back(host);
  }
  if (hosts.empty()) {
    if (absent.empty()) return fail("no loopback address");
    // The system's own words for the missing address.
    auto none = net::httpServer::listen(absent, s->opts.port, serverOpts);
    return fail(none ? "no address " + absent : none.error());
  }
  // Port 0: the port picked on the first address may be taken on another;
  // then all of them try a fresh one.
  const int attempts = s->opts.port == 0 ? 8 : 1;
  for (int attempt = 1;; ++attempt) {
    auto server = net::httpServer::listen(hosts, s->opts.port, serverOpts);
    if (server) {
      s->port = (*server)->port();
      s->servers.push_back(std::move(*server));
      break;
    }
    if (attempt >= attempts) return fail(server.error());
  }

  auto handler = [slot = s->slot, accountHost = s->opts.accountHost, log = s->opts.log](const net::httpRequest& req,
                                                                                        net::responseWriter& w) {
    w.setHeader("Content-Type", "text/html; charset=utf-8");
    w.setHeader("Cache-Control", "no-store");
    w.setHeader("Content-Security-Policy", signInPagePolicy);
    w.setHeader("X-Frame-Options", "DENY");
    w.setHeader("X-Content-Type-Options", "nosniff");
    if (auto why = callbackRefusal(req, accountHost)) {
      if (log) log("sign-in callback refused (" + *why + "): " + logTarget(req));
      w.writeHead(403);
      w.write(refusalPage());
      return;
    }
    auto auth = parseAuth(req.target + "&" + req.body);
    w.writeHead(200);
    w.write(auth ? confirmationPage() : waitingPage());
    if (!auth) return;
    std::call_once(slot->once, [&] {
      std::lock_guard lock(slot->mu);
      slot->record = std::move(*auth);
      slot->cv.notify_all();
    });
  };
  for (auto& server : s->servers) server->serve(handler);
  return std::unique_ptr<signInListener>(new signInListener(std::move(s)));
}

void signInListener::stop() {
  std::lock_guard lock(s_->stopMu);
  if (s_->servers.empty()) return;
  // The whole close stays within its 2 s: answers in progress get what the
  // final cut-off leaves of it. Every socket stops accepting first, so no
  // address takes a visit while another is still being closed.
  const auto limit = shutdownLimit - net::httpServer::cutOff * static_cast<int>(s_->servers.size());
  const auto until = std::chrono::steady_clock::now() + limit;
  for (auto& server : s_->servers) server->shutdown(std::chrono::milliseconds(0));
  for (auto& server : s_->servers) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    server->shutdown(std::max(left, std::chrono::milliseconds(0)));
  }
  s_->servers.clear();
}

std::expected<samsungAuth, std::string> signInListener::wait(context& ctx) {
  auto& slot = *s_->slot;
  std::optional<samsungAuth> record;
  std::optional<std::string> ended;
  {
    std::unique_lock lock(slot.mu);
    for (;;) {
      if (slot.record) {
        record = std::move(slot.record);
        break;
      }
      if ((ended = ctx.err())) break;
      auto until = std::min(ctx.deadline(), context::clock::now() + contextPoll);
      slot.cv.wait_until(lock, until);
    }
  }
  if (record) std::this_thread::sleep_for(s_->opts.pause);
  stop();
  if (record) return std::move(*record);
  return std::unexpected(std::move(*ended));
}

std::expected<samsungAuth, std::string> waitForSamsungAuth(context& ctx) {
  return waitForSamsungAuth(ctx, listenerOptions{});
}

std::expected<samsungAuth, std::string> waitForSamsungAuth(context& ctx, const listenerOptions& opts) {
  auto listener = signInListener::open(opts);
  if (!listener) return std::unexpected(std::move(listener.error()));
  if (opts.listening) opts.listening((*listener)->port());
  return (*listener)->wait(ctx);
}

}  // namespace dorvel::oauth
