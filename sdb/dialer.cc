#include "sdb/dialer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace dorvel::sdb {
namespace {

// A numeric address as a socket address; false for anything else.
bool numericAddress(const std::string& text, std::uint16_t port, sockaddr_storage& ss, socklen_t& len,
                    int& family) {
  std::memset(&ss, 0, sizeof ss);
  auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
  if (inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    len = sizeof(sockaddr_in);
    family = AF_INET;
    return true;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
  if (inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    len = sizeof(sockaddr_in6);
    family = AF_INET6;
    return true;
  }
  return false;
}

int msUntil(clock::time_point t, clock::time_point now) {
  if (t <= now) return 0;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(t - now).count());
}

// One socket: connecting until `step` is set, then driven by it.
struct pending {
  int fd;
  std::size_t candidate;
  clock::time_point deadline;  // of the connect
  std::unique_ptr<probeStep> step;
};

}  // namespace

void dialEach(const std::vector<std::string>& candidates, std::uint16_t port, const sweepLimits& limits,
              const onConnect& connected, const onDialled& dialled) {
  std::vector<pending> active;
  std::vector<pollfd> fds;
  std::size_t next = 0;
  const auto end = clock::now() + limits.whole;
  auto note = [&](int err, clock::duration took, const std::string& address) {
    if (dialled) dialled(err, took, address);
  };
  // A connect that succeeded: its step, if any, takes over the socket.
  auto handOver = [&](pending& p) {
    p.step = connected(p.candidate, p.fd);
    if (p.step) return true;
    ::close(p.fd);
    return false;
  };

  while (next < candidates.size() || !active.empty()) {
    auto now = clock::now();
    if (now >= end) break;
    while (active.size() < limits.inFlight && next < candidates.size()) {
      std::size_t i = next++;
      sockaddr_storage ss;
      socklen_t len = 0;
      int family = 0;
      if (!numericAddress(candidates[i], port, ss, len, family)) continue;
      bool at_once = false;
      int fd = net::startConnect(&ss, len, family, &at_once);
      if (fd < 0) {
        note(errno, clock::duration::zero(), candidates[i]);
        continue;
      }
      pending p{fd, i, clock::now() + limits.perConnect, nullptr};
      if (at_once) {
        note(0, clock::duration::zero(), candidates[i]);
        if (!handOver(p)) continue;
      }
      active.push_back(std::move(p));
    }
    if (active.empty()) continue;

    auto wakeAt = end;
    fds.clear();
    for (const pending& p : active) {
      auto until = p.step ? p.step->until() : p.deadline;
      if (until < wakeAt) wakeAt = until;
      fds.push_back({p.fd, static_cast<short>(p.step ? p.step->waitFor() : POLLOUT), 0});
    }
    int n = ::poll(fds.data(), fds.size(), msUntil(wakeAt, now));
    if (n < 0 && errno != EINTR) break;

    now = clock::now();
    std::vector<pending> still;
    still.reserve(active.size());
    for (std::size_t k = 0; k < active.size(); ++k) {
      pending& p = active[k];
      const bool ready = n > 0 && fds[k].revents != 0;
      bool going = true;
      if (!p.step) {
        if (ready) {
          int err = net::connectResult(p.fd);
          note(err, now - (p.deadline - limits.perConnect), candidates[p.candidate]);
          going = err == 0 && handOver(p);
          if (err != 0) ::close(p.fd);
        } else if (now >= p.deadline) {
          note(ETIMEDOUT, limits.perConnect, candidates[p.candidate]);
          ::close(p.fd);
          going = false;
        }
      } else {
        if (ready) going = p.step->advance(p.fd, fds[k].revents);
        if (going && clock::now() >= p.step->until()) going = false;
        if (!going) ::close(p.fd);
      }
      if (going) still.push_back(std::move(p));
    }
    active.swap(still);
  }
  for (const pending& p : active) ::close(p.fd);
}

}  // namespace dorvel::sdb
