#include "sdb/dialer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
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
  std::size_t group;
  std::size_t candidate;
  clock::time_point deadline;  // of the connect
  std::unique_ptr<probeStep> step;
};

// One network's progress.
struct groupState {
  std::size_t next = 0;
  std::size_t open = 0;  // sockets in flight
  clock::time_point end;
};

}  // namespace

clock::duration wholeFor(std::size_t n, const sweepLimits& limits) {
  const std::size_t blocks = n <= 254 ? 1 : (n + 253) / 254;
  return limits.whole * static_cast<int>(blocks);
}

void dialEach(const std::vector<std::string>& candidates, std::uint16_t port, const sweepLimits& limits,
              const onConnect& connected, const onDialled& dialled) {
  dialGroups(
      {candidates}, port, limits, [&](std::size_t, std::size_t i, int fd) { return connected(i, fd); },
      [&](std::size_t, int err, clock::duration took, const std::string& address) {
        if (dialled) dialled(err, took, address);
      });
}

void dialGroups(const std::vector<std::vector<std::string>>& groups, std::uint16_t port, const sweepLimits& limits,
                const onGroupConnect& connected, const onGroupDialled& dialled) {
  std::vector<pending> active;
  std::vector<pollfd> fds;
  const auto start = clock::now();
  std::vector<groupState> state(groups.size());
  for (std::size_t g = 0; g < groups.size(); ++g) state[g].end = start + wholeFor(groups[g].size(), limits);
  auto note = [&](std::size_t g, int err, clock::duration took, const std::string& address) {
    if (dialled) dialled(g, err, took, address);
  };
  // A connect that succeeded: its step, if any, takes over the socket.
  auto handOver = [&](pending& p) {
    p.step = connected(p.group, p.candidate, p.fd);
    if (p.step) return true;
    ::close(p.fd);
    return false;
  };
  auto unfinished = [&](std::size_t g, clock::time_point now) {
    return now < state[g].end && (state[g].next < groups[g].size() || state[g].open > 0);
  };

  while (true) {
    auto now = clock::now();
    bool any = false;
    for (std::size_t g = 0; g < groups.size(); ++g) any = any || unfinished(g, now);
    if (!any) break;
    // Out of descriptors: wait for a socket in flight to close.
    bool starved = false;
    for (std::size_t g = 0; g < groups.size() && !starved; ++g) {
      const auto& candidates = groups[g];
      groupState& gs = state[g];
      while (now < gs.end && gs.open < limits.inFlight && gs.next < candidates.size()) {
        std::size_t i = gs.next++;
        sockaddr_storage ss;
        socklen_t len = 0;
        int family = 0;
        if (!numericAddress(candidates[i], port, ss, len, family)) continue;
        bool at_once = false;
        int fd = net::startConnect(&ss, len, family, &at_once);
        if (fd < 0) {
          if ((errno == EMFILE || errno == ENFILE) && !active.empty()) {
            --gs.next;
            starved = true;
            break;
          }
          note(g, errno, clock::duration::zero(), candidates[i]);
          continue;
        }
        pending p{fd, g, i, clock::now() + limits.perConnect, nullptr};
        if (at_once) {
          note(g, 0, clock::duration::zero(), candidates[i]);
          if (!handOver(p)) continue;
        }
        ++gs.open;
        active.push_back(std::move(p));
      }
    }
    if (active.empty()) continue;

    auto wakeAt = clock::time_point::max();
    fds.clear();
    for (const pending& p : active) {
      auto until = std::min(p.step ? p.step->until() : p.deadline, state[p.group].end);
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
      const std::string& address = groups[p.group][p.candidate];
      const bool ready = n > 0 && fds[k].revents != 0;
      bool going = true;
      if (!p.step) {
        if (ready) {
          int err = net::connectResult(p.fd);
          note(p.group, err, now - (p.deadline - limits.perConnect), address);
          going = err == 0 && handOver(p);
          if (err != 0) ::close(p.fd);
        } else if (now >= p.deadline) {
          note(p.group, ETIMEDOUT, limits.perConnect, address);
          ::close(p.fd);
          going = false;
        }
      } else {
        if (ready) going = p.step->advance(p.fd, fds[k].revents);
        if (going && clock::now() >= p.step->until()) going = false;
        if (!going) ::close(p.fd);
      }
      // This network's time is up: whatever it still has going is abandoned.
      if (going && now >= state[p.group].end) {
        ::close(p.fd);
        going = false;
      }
      if (going)
        still.push_back(std::move(p));
      else
        --state[p.group].open;
    }
    active.swap(still);
  }
  for (const pending& p : active) ::close(p.fd);
}

}  // namespace dorvel::sdb
