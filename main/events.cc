// The event stream to the page and the fan-out of events to it.
#include <algorithm>

#include "main/app.h"
#include "main/log.h"
#include "main/netmask.h"
#include "main/token.h"
#include "main/urlpath.h"

namespace dorvel {

namespace {

// A page that has not taken a write for this long has stopped reading.
constexpr std::chrono::milliseconds streamWriteDeadline{30000};

}  // namespace

bool eventQueue::offer(const event& e) {
  std::function<void()> wake;
  {
    std::lock_guard lock(mu_);
    if (q_.size() >= capacity) return false;
    q_.push_back(e);
    wake = wake_;
  }
  cv_.notify_one();
  if (wake) wake();
  return true;
}

std::optional<event> eventQueue::take(std::chrono::milliseconds d) {
  std::unique_lock lock(mu_);
  if (!cv_.wait_for(lock, d, [&] { return !q_.empty(); })) return std::nullopt;
  event e = std::move(q_.front());
  q_.pop_front();
  return e;
}

void eventQueue::onOffer(std::function<void()> wake) {
  std::lock_guard lock(mu_);
  wake_ = std::move(wake);
}

namespace {

localAddresses fixedAddresses(const std::string& hostIP, std::vector<std::string> lanIPs) {
  // The main address first: the others are searched after it.
  std::erase(lanIPs, hostIP);
  if (!hostIP.empty()) lanIPs.insert(lanIPs.begin(), hostIP);
  localAddresses out;
  out.hostIP = hostIP;
  for (std::string& ip : lanIPs) {
    out.all.push_back(ip);
    // The mask as the system gives it for an address it holds, else /24.
    const int prefix = interfacePrefix(ip);
    const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
    std::string dotted = std::to_string(mask >> 24) + "." + std::to_string((mask >> 16) & 255) + "." +
                         std::to_string((mask >> 8) & 255) + "." + std::to_string(mask & 255);
    out.lans.push_back(localAddress{std::move(ip), prefix, std::move(dotted), "", ""});
  }
  return out;
}

}  // namespace

app::app(std::string tok, std::string ip, appTimings t, std::vector<std::string> lan)
    : token(std::move(tok)),
      addrs_(std::make_shared<const localAddresses>(fixedAddresses(ip, std::move(lan)))),
      lastSeen(std::chrono::steady_clock::now()),
      timings(t) {}

std::shared_ptr<const localAddresses> app::addresses() const {
  std::lock_guard lock(addrMu_);
  return addrs_;
}

std::shared_ptr<const localAddresses> app::readAddresses() {
  std::string preferred;
  std::uint64_t ticket = 0;
  std::shared_ptr<const addressReader> read;
  {
    std::lock_guard lock(addrMu_);
    if (!reader_) return addrs_;
    read = reader_;
    preferred = tvNetwork_;
    ticket = ++readsStarted_;
  }
  auto fresh = std::make_shared<const localAddresses>((*read)(preferred));
  std::lock_guard lock(addrMu_);
  // Reads that overlap: the one begun last is the one kept.
  if (ticket > keptRead_) {
    keptRead_ = ticket;
    addrs_ = fresh;
  }
  return fresh;
}

void app::setAddressReader(addressReader read) {
  auto r = read ? std::make_shared<const addressReader>(std::move(read)) : nullptr;
  std::lock_guard lock(addrMu_);
  reader_ = std::move(r);
}

void app::tvAnsweredOn(const std::string& ip) {
  if (ip.empty()) return;
  std::lock_guard lock(addrMu_);
  tvNetwork_ = ip;
}

void app::serveEvents(const net::httpRequest& req, net::responseWriter& w) {
  // Any page in the browser can make it ask for the stream; only the
  // wizard's own pages know the token. A refused request costs nothing
  // beyond its answer, and no page's stream.
  auto tok = queryValue(req.target, "token");
  if ((req.method != "GET" && req.method != "HEAD") || !tok || !sameToken(*tok, token)) {
    w.closeAfter();
    return net::writeError(w, 403, "forbidden");
  }
  w.setHeader("Content-Type", "text/event-stream");
  w.setHeader("Cache-Control", "no-store");
  if (req.method == "HEAD") {
    // The head of a stream that never opens: no page is counted.
    w.stream(net::streamOptions{});
    return;
  }
  auto q = std::make_shared<eventQueue>(queryValue(req.target, "page").value_or(""));
  net::streamOptions o;
  o.greeting = ": hello\n\n";
  o.keepAlive = ": ping\n\n";
  o.keepAliveEvery = timings.ping;
  o.writeDeadline = streamWriteDeadline;
  // The last words of a stream that a newer page took over (the server keeps
  // only the newest few): the bridge script stops reconnecting on it and
  // the page offers to take over again. Outside the catalogue of command
  // events; no command ever emits it.
  o.farewell = "data: " + jsonEvent(event{"streamReplaced", std::make_shared<const payload>()}) + "\n\n";
  o.next = [q]() -> std::optional<std::string> {
    auto e = q->take(std::chrono::milliseconds(0));
    if (!e) return std::nullopt;
    return "data: " + jsonEvent(*e) + "\n\n";
  };
  o.ended = [this, q] {
    std::lock_guard lock(mu);
    clients.erase(q);
    lastSeen = std::chrono::steady_clock::now();
  };

  // Registered before the stream opens, so that the server's call of `ended`
  // always finds it; an event offered meanwhile waits in the queue.
  bool first = false;
  {
    std::lock_guard lock(mu);
    // The install's state first, under the same holding as the
    // registration: every later event follows it, none is missed or told twice.
    q->offer(installStateLocked(std::chrono::steady_clock::now()));
    clients.insert(q);
    first = !pageSeen;
    pageSeen = true;
  }
  if (first && onFirstPage) onFirstPage();
  auto stream = w.stream(std::move(o));
  if (!stream) {
    {
      std::lock_guard lock(mu);
      clients.erase(q);
    }
    w.removeHeader("Cache-Control");
    return net::writeError(w, 500, "no stream");
  }
  q->onOffer([weak = std::weak_ptr<net::streamHandle>(stream)] {
    if (auto s = weak.lock()) s->wake();
  });
}

void app::emit(const std::string& name, payload p) {
  auto shared = std::make_shared<const payload>(std::move(p));
  logLine("event " + name + " " + textPayload(*shared));
  event e{name, shared};
  std::lock_guard lock(mu);
  noteInstallEventLocked(e, std::chrono::steady_clock::now());
  for (const auto& q : clients) q->offer(e);
}

void app::emitTo(const std::string& page, const std::string& name, payload p) {
  auto shared = std::make_shared<const payload>(std::move(p));
  logLine("event " + name + " " + textPayload(*shared));
  if (page.empty()) return;
  event e{name, shared};
  std::lock_guard lock(mu);
  for (const auto& q : clients) {
    if (q->page == page) q->offer(e);
  }
}

void app::serveAlive(const net::httpRequest& req, net::responseWriter& w) {
  auto tok = req.header("X-Dorvel-Token");
  if (req.method != "GET" || !tok || !sameToken(*tok, token)) return net::writeError(w, 403, "forbidden");
  std::size_t streams = 0;
  bool running = false;
  {
    std::lock_guard lock(mu);
    streams = clients.size();
    running = installing;
    // A page is open, though without a stream of its own.
    lastSeen = aliveSeen = std::chrono::steady_clock::now();
  }
  w.setHeader("Content-Type", "application/json");
  w.setHeader("Cache-Control", "no-store");
  w.write(jsonPayload({{"installing", running}, {"streams", static_cast<std::int64_t>(streams)}}));
}

void app::progress(const std::string& stage, int percent, const std::string& message) {
  emit("installProgress", {{"stage", stage}, {"percent", std::int64_t{percent}}, {"message", message}});
}

}  // namespace dorvel
