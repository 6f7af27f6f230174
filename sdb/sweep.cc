// The sweep runs as one poll loop on the caller's task rather than a task per
// address: the same bounds (connects in flight, time per connect, time for
// the whole sweep) without threads, and a sweep that outlives its time is
// simply abandoned (its sockets closed) instead of left running unread.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sdb/probe.h"

namespace dorvel::sdb {
namespace {

struct pending {
  int fd;
  std::size_t candidate;
  clock::time_point deadline;
};

// A numeric address as a socket address; false for anything else (a sweep
// never asks a name server).
bool numericAddress(const std::string& text, std::uint16_t port, sockaddr_storage& ss,
                    socklen_t& len, int& family) {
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

}  // namespace

std::vector<std::string> sweep(const std::vector<std::string>& candidates, std::uint16_t port,
                               const sweepLimits& limits, blockTally* tally) {
  std::vector<std::string> hits;
  std::vector<pending> active;
  std::vector<pollfd> fds;
  std::size_t next = 0;
  const auto end = clock::now() + limits.whole;

  while (next < candidates.size() || !active.empty()) {
    auto now = clock::now();
    if (now >= end) break;
    // Fill the free slots.
    while (active.size() < limits.inFlight && next < candidates.size()) {
      std::size_t i = next++;
      sockaddr_storage ss;
      socklen_t len = 0;
      int family = 0;
      if (!numericAddress(candidates[i], port, ss, len, family)) continue;
      bool connected = false;
      int fd = net::startConnect(&ss, len, family, &connected);
      if (fd < 0) {
        if (tally) tally->note(errno, clock::duration::zero(), candidates[i]);
        continue;
      }
      if (connected) {
        if (tally) tally->note(0, clock::duration::zero());
        ::close(fd);
        hits.push_back(candidates[i]);
        continue;
      }
      active.push_back({fd, i, clock::now() + limits.perConnect});
    }
    if (active.empty()) continue;

    auto wakeAt = end;
    fds.clear();
    for (const pending& p : active) {
      if (p.deadline < wakeAt) wakeAt = p.deadline;
      fds.push_back({p.fd, POLLOUT, 0});
    }
    int n = ::poll(fds.data(), fds.size(), msUntil(wakeAt, now));
    if (n < 0 && errno != EINTR) break;

    now = clock::now();
    std::vector<pending> still;
    still.reserve(active.size());
    for (std::size_t k = 0; k < active.size(); ++k) {
      const pending& p = active[k];
      if (n > 0 && fds[k].revents != 0) {
        int err = net::connectResult(p.fd);
        if (err == 0) hits.push_back(candidates[p.candidate]);
        if (tally) tally->note(err, now - (p.deadline - limits.perConnect), candidates[p.candidate]);
        ::close(p.fd);
      } else if (now >= p.deadline) {
        if (tally) tally->note(ETIMEDOUT, limits.perConnect);
        ::close(p.fd);
      } else {
        still.push_back(p);
      }
    }
    active.swap(still);
  }
  for (const pending& p : active) ::close(p.fd);
  return hits;
}

}  // namespace dorvel::sdb
