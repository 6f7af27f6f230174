#include "fuzz/hostile_tv.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace dorvel::fuzz {
namespace {

// Bounds every wait of the TV side, so a client that hangs shows up as a
// libFuzzer timeout in the client rather than here.
constexpr int waitMs = 5000;

[[noreturn]] void die(const char* what) {
  std::perror(what);
  std::abort();
}

// Sends bytes while draining what the client writes, half-closes, then
// drains until the client closes or resets.
void replay(int fd, std::string_view bytes) {
  std::size_t off = 0;
  bool shut = false;
  char sink[65536];
  for (;;) {
    if (off == bytes.size() && !shut) {
      ::shutdown(fd, SHUT_WR);
      shut = true;
    }
    pollfd p{fd, static_cast<short>(POLLIN | (shut ? 0 : POLLOUT)), 0};
    int n = ::poll(&p, 1, waitMs);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    if ((p.revents & POLLOUT) != 0 && !shut) {
      ssize_t w = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (w > 0)
        off += static_cast<std::size_t>(w);
      else if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        return;
    }
    if ((p.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      ssize_t r = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
      // Acknowledge at once: the client writes small packets one after
      // another, and a delayed ACK would hold each behind the last.
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
      if (r == 0) return;
      if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return;
    }
  }
}

}  // namespace

hostileTV::hostileTV() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) die("socket");
  int one = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) die("bind");
  if (::listen(listener_, 16) != 0) die("listen");
  socklen_t len = sizeof a;
  if (::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0) die("getsockname");
  port_ = ntohs(a.sin_port);
  if (::pipe2(stop_, O_CLOEXEC | O_NONBLOCK) != 0) die("pipe2");
}

hostileTV::~hostileTV() {
  finish();
  if (listener_ >= 0) ::close(listener_);
  for (int fd : stop_) ::close(fd);
}

void hostileTV::start(std::string_view bytes, int connections) {
  bytes_.assign(bytes);
  thread_ = std::thread([this, connections] { serve(connections); });
}

void hostileTV::finish() {
  if (!thread_.joinable()) return;
  const char one = 1;
  if (::write(stop_[1], &one, 1) != 1) die("write");
  thread_.join();
  char drain[16];
  while (::read(stop_[0], drain, sizeof drain) > 0) {
  }
}

void hostileTV::serve(int connections) {
  for (int i = 0; i < connections; ++i) {
    pollfd p[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    if (::poll(p, 2, waitMs) <= 0 || p[1].revents != 0) return;
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    replay(fd, bytes_);
    ::close(fd);
  }
}

}  // namespace dorvel::fuzz
