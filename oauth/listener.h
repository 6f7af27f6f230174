// The loopback listener that waits for the Samsung sign-in redirect.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "oauth/auth.h"
#include "oauth/context.h"

namespace dorvel::oauth {

struct listenerOptions {
  std::uint16_t port = 4794;
  // Every loopback address the browser may reach "localhost" on. One whose
  // address family this computer lacks is skipped; any other failure to
  // listen on one fails the whole listener.
  std::vector<std::string> addresses = {"127.0.0.1", "::1"};
  // The account service's host: a POST callback may carry an https Origin
  // under its registrable domain (callbackRefusal). Empty: no Origin at all.
  std::string accountHost;
  // Between the delivery and the shutdown.
  std::chrono::milliseconds pause{300};
  // Called with the bound port before waiting starts (waitForSamsungAuth).
  std::function<void(std::uint16_t)> listening;
  // Where the listener reports refused visits and faults it survives;
  // unset: nowhere.
  std::function<void(const std::string&)> log;
};

// One awaited sign-in: listening from open() on, on every address, until
// wait() returns, stop() or the destructor.
//
// Every request, whatever its method, path or headers, is answered with a
// small Turkish page. A request that is not a top-level navigation of the
// user's browser (callbackRefusal) gets 403 and the refusal page, is
// logged ("sign-in callback refused (<why>): <method> <path>", never the
// query) and delivers nothing. Otherwise: the confirmation page when its
// target plus "&" plus its body (first 65,536 bytes) holds credentials
// (parseAuth), else the waiting page. Only the first credentials are ever
// delivered.
class signInListener {
 public:
  // Listens on every address of `opts` on its port. A port that cannot be
  // bound gives "giriş dönüş adresi açılamadı (port 4794 başka bir
  // uygulamada olabilir): <cause>" at once, and nothing stays open.
  static std::expected<std::unique_ptr<signInListener>, std::string> open(listenerOptions opts);

  ~signInListener();
  signInListener(const signInListener&) = delete;
  signInListener& operator=(const signInListener&) = delete;

  // The port bound (the one asked for, or the one picked for port 0).
  std::uint16_t port() const;

  // Blocks until the first credentials arrive or `ctx` ends (then the
  // context's own error text comes back unchanged). Credentials come back
  // `pause` after they arrived (so the page reaches the browser), once the
  // listener is stopped. Call once.
  std::expected<samsungAuth, std::string> wait(context& ctx);

  // Closes every listening socket and connection, waiting at most 2 s for
  // answers in progress; later visits are refused. Does not end a wait()
  // (end its context for that). Any thread; more than once is harmless.
  void stop();

  struct state;

 private:
  explicit signInListener(std::unique_ptr<state> s);
  std::unique_ptr<state> s_;
};

// open() and wait() in one: listens on 127.0.0.1 and [::1] at 4794 and
// waits for the sign-in or the end of `ctx`.
std::expected<samsungAuth, std::string> waitForSamsungAuth(context& ctx);
// The same with `opts` (port 0 picks a free one, reported to `listening`).
std::expected<samsungAuth, std::string> waitForSamsungAuth(context& ctx, const listenerOptions& opts);

// The three pages the listener answers with.
const std::string& confirmationPage();
const std::string& waitingPage();
const std::string& refusalPage();

// The Content-Security-Policy of every answer of the listener (beside
// "X-Frame-Options: DENY" and no caching): never framed, nothing loaded or
// run; the pages are self-contained and their one style sheet is fixed.
inline constexpr std::string_view signInPagePolicy = "default-src 'none'; style-src 'unsafe-inline'; frame-ancestors 'none'";

}  // namespace dorvel::oauth
