// The questions to the TVs' info endpoints run as one poll loop on the
// caller's task, like the SDB sweep: the same bounds (connects in flight,
// time per connect, time for everything), and each question's answer read
// within its own time and size; nothing outlives the call.
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "sdb/connection.h"
#include "sdb/tvinfo.h"

namespace dorvel::sdb {
namespace {

#ifdef MSG_NOSIGNAL
constexpr int sendFlags = MSG_NOSIGNAL;
#else
constexpr int sendFlags = 0;  // macOS: SO_NOSIGPIPE is set on the socket
#endif

enum class step { connecting, sending, reading };

struct question {
  int fd;
  std::size_t candidate;
  step at;
  clock::time_point until;  // the connect's limit, then the answer's
  std::string request;
  std::size_t sent = 0;
  std::string answer;
};

// Starts a connect to a numeric address; -1 for anything else (no name is
// ever looked up) or when the socket cannot be made.
int startAsking(const std::string& address, std::uint16_t port, bool* connected) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* res = nullptr;
  if (getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &res) != 0 || !res) return -1;
  int fd = net::startConnect(res->ai_addr, res->ai_addrlen, res->ai_family, connected);
  freeaddrinfo(res);
  return fd;
}

int msUntil(clock::time_point t, clock::time_point now) {
  if (t <= now) return 0;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(t - now).count());
}

// Moves one question on after poll said its socket is ready. False when it
// is over (answered or failed); an answer goes into `found`.
bool advance(question& q, short revents, const std::string& address, const infoLimits& info,
             std::optional<tvInfo>& found) {
  if (q.at == step::connecting) {
    if (net::connectResult(q.fd) != 0) return false;
    q.at = step::sending;
    q.until = clock::now() + info.answerWithin;
  }
  if (q.at == step::sending) {
    ssize_t n = ::send(q.fd, q.request.data() + q.sent, q.request.size() - q.sent, sendFlags);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    q.sent += static_cast<std::size_t>(n);
    if (q.sent == q.request.size()) q.at = step::reading;
    return true;
  }
  if (!(revents & (POLLIN | POLLHUP | POLLERR))) return true;
  char buf[4096];
  std::size_t room = info.maxAnswer - q.answer.size();
  ssize_t n = ::recv(q.fd, buf, std::min(room, sizeof buf), 0);
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  if (n == 0) {
    found = parseInfoAnswer(q.answer, address, true);
    return false;
  }
  q.answer.append(buf, static_cast<std::size_t>(n));
  if (infoAnswerComplete(q.answer)) {
    found = parseInfoAnswer(q.answer, address, false);
    return false;
  }
  // Full without being whole: an answer this long is not a TV's.
  return q.answer.size() < info.maxAnswer;
}

}  // namespace

std::vector<tvInfo> askTVs(const std::vector<std::string>& candidates, std::uint16_t port,
                           const sweepLimits& limits, const infoLimits& info) {
  std::vector<std::optional<tvInfo>> answers(candidates.size());
  std::vector<question> active;
  std::vector<pollfd> fds;
  std::size_t next = 0;
  const auto end = clock::now() + limits.whole;

  while (next < candidates.size() || !active.empty()) {
    auto now = clock::now();
    if (now >= end) break;
    while (active.size() < limits.inFlight && next < candidates.size()) {
      std::size_t i = next++;
      bool connected = false;
      int fd = startAsking(candidates[i], port, &connected);
      if (fd < 0) continue;
      question q{fd, i, step::connecting, clock::now() + limits.perConnect, infoRequest(candidates[i], port), 0, {}};
      if (connected) {
        q.at = step::sending;
        q.until = clock::now() + info.answerWithin;
      }
      active.push_back(std::move(q));
    }
    if (active.empty()) continue;

    auto wakeAt = end;
    fds.clear();
    for (const question& q : active) {
      if (q.until < wakeAt) wakeAt = q.until;
      fds.push_back({q.fd, static_cast<short>(q.at == step::reading ? POLLIN : POLLOUT), 0});
    }
    int n = ::poll(fds.data(), fds.size(), msUntil(wakeAt, now));
    if (n < 0 && errno != EINTR) break;

    now = clock::now();
    std::vector<question> still;
    still.reserve(active.size());
    for (std::size_t k = 0; k < active.size(); ++k) {
      question& q = active[k];
      bool going = true;
      if (n > 0 && fds[k].revents != 0) going = advance(q, fds[k].revents, candidates[q.candidate], info,
                                                         answers[q.candidate]);
      if (going && clock::now() >= q.until) going = false;
      if (going) {
        still.push_back(std::move(q));
      } else {
        ::close(q.fd);
      }
    }
    active.swap(still);
  }
  for (const question& q : active) ::close(q.fd);

  std::vector<tvInfo> out;
  for (auto& a : answers)
    if (a) out.push_back(std::move(*a));
  return out;
}

}  // namespace dorvel::sdb
