// The event stream to the page and the fan-out of events to it.
#include <algorithm>

#include "main/app.h"
#include "main/log.h"

namespace dorvel {

namespace {

// How often a stream looks for a page that went away while nothing is sent.
constexpr std::chrono::milliseconds goneCheck{200};

}  // namespace

bool eventQueue::offer(const event& e) {
  {
    std::lock_guard lock(mu_);
    if (q_.size() >= capacity) return false;
    q_.push_back(e);
  }
  cv_.notify_one();
  return true;
}

std::optional<event> eventQueue::take(std::chrono::milliseconds d) {
  std::unique_lock lock(mu_);
  if (!cv_.wait_for(lock, d, [&] { return !q_.empty(); })) return std::nullopt;
  event e = std::move(q_.front());
  q_.pop_front();
  return e;
}

app::app(std::string tok, std::string ip, appTimings t)
    : token(std::move(tok)), hostIP(std::move(ip)), lastSeen(std::chrono::steady_clock::now()), timings(t) {}

void app::serveEvents(const oauth::httpRequest&, oauth::responseWriter& w) {
  using clock = std::chrono::steady_clock;
  w.setHeader("Content-Type", "text/event-stream");
  w.setHeader("Cache-Control", "no-store");

  auto q = std::make_shared<eventQueue>();
  {
    std::lock_guard lock(mu);
    clients.insert(q);
  }
  struct deregister {
    app& a;
    std::shared_ptr<eventQueue> q;
    ~deregister() {
      std::lock_guard lock(a.mu);
      a.clients.erase(q);
      a.lastSeen = clock::now();
    }
  } guard{*this, q};

  w.write(": hello\n\n");
  w.flush();
  auto nextPing = clock::now() + timings.ping;
  // A closed tab is noticed by polling done(), not by the next write, so the
  // idle watcher sees the stream gone within a fraction of a second.
  while (!w.done()) {
    auto untilPing = std::chrono::duration_cast<std::chrono::milliseconds>(nextPing - clock::now());
    auto wait = std::clamp(untilPing, std::chrono::milliseconds(0), goneCheck);
    if (auto e = q->take(wait)) {
      w.write("data: " + jsonEvent(*e) + "\n\n");
      w.flush();
    } else if (clock::now() >= nextPing) {
      w.write(": ping\n\n");
      w.flush();
      nextPing += timings.ping;
    }
  }
}

void app::emit(const std::string& name, payload p) {
  auto shared = std::make_shared<const payload>(std::move(p));
  logLine("event " + name + " " + textPayload(*shared));
  event e{name, shared};
  std::lock_guard lock(mu);
  for (const auto& q : clients) q->offer(e);
}

void app::progress(const std::string& stage, int percent, const std::string& message) {
  emit("installProgress", {{"stage", stage}, {"percent", std::int64_t{percent}}, {"message", message}});
}

}  // namespace dorvel
