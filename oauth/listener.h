// The loopback listener that waits for the Samsung sign-in redirect.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "oauth/auth.h"
#include "oauth/context.h"

namespace dorvel::oauth {

// Listens on 127.0.0.1:4794 until the browser brings credentials or `ctx`
// ends (then the context's own error text comes back unchanged).
//
// Every request, whatever its method, path or headers, is answered with a
// small Turkish page: the confirmation page when its target plus "&" plus
// its body (first 65,536 bytes) holds credentials (parseAuth), otherwise
// the waiting page. The first credentials are returned 300 ms after they
// arrived (so the page reaches the browser), once the listener is shut
// down (waiting at most 2 s for requests in progress). A port that cannot
// be bound gives "giriş dönüş adresi açılamadı (port 4794 başka bir
// uygulamada olabilir): <cause>" at once.
std::expected<samsungAuth, std::string> waitForSamsungAuth(context& ctx);

// Test entry: the same listener on 127.0.0.1:`port` (0 picks a free one).
struct listenerOptions {
  std::uint16_t port = 4794;
  // Between the delivery and the shutdown.
  std::chrono::milliseconds pause{300};
  // Called with the bound port before waiting starts.
  std::function<void(std::uint16_t)> listening;
  // Where the server reports faults it survives; unset: nowhere.
  std::function<void(const std::string&)> log;
};
std::expected<samsungAuth, std::string> waitForSamsungAuth(context& ctx, const listenerOptions& opts);

// The two pages the listener answers with.
const std::string& confirmationPage();
const std::string& waitingPage();

}  // namespace dorvel::oauth
