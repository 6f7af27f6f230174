#include "sdb/connection.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "sdb/lookup.h"

namespace dorvel::sdb {
namespace {

#ifdef MSG_NOSIGNAL
constexpr int sendFlags = MSG_NOSIGNAL;
#else
constexpr int sendFlags = 0;  // macOS: SO_NOSIGPIPE is set on the socket instead
#endif

std::string errnoText(int e) { return std::strerror(e); }

// Milliseconds poll() may wait before `deadline`, rounded up so that a wait
// never ends just short of it; -1 without a deadline.
int pollTimeout(const std::optional<clock::time_point>& deadline, bool* expired) {
  *expired = false;
  if (!deadline) return -1;
  auto left = *deadline - clock::now();
  if (left <= clock::duration::zero()) {
    *expired = true;
    return 0;
  }
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > 1'000'000'000 ? 1'000'000'000 : static_cast<int>(ms);
}

// True once the deadline has passed. Checked before every read and write,
// not only before a wait: a peer that always has bytes ready never makes us
// wait, and would otherwise keep a connection busy past its deadline.
bool pastDeadline(const std::optional<clock::time_point>& deadline) {
  return deadline && clock::now() >= *deadline;
}

}  // namespace

namespace net {

bool prepareSocket(int fd) {
  int fl = fcntl(fd, F_GETFL, 0);
  if (fl < 0 || fcntl(fd, F_SETFL, fl | O_NONBLOCK) < 0) return false;
  if (fcntl(fd, F_SETFD, FD_CLOEXEC) < 0) return false;
#ifdef SO_NOSIGPIPE
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
  return true;
}

int startConnect(const void* addr, unsigned addrLen, int family, bool* connected) {
  *connected = false;
  int fd = ::socket(family, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  if (!prepareSocket(fd)) {
    int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  if (::connect(fd, static_cast<const sockaddr*>(addr), addrLen) == 0) {
    *connected = true;
    return fd;
  }
  if (errno == EINPROGRESS || errno == EINTR) return fd;
  int e = errno;
  ::close(fd);
  errno = e;
  return -1;
}

int connectResult(int fd) {
  int err = 0;
  socklen_t len = sizeof err;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0) return errno;
  return err;
}

}  // namespace net

connection connection::adopt(int fd, std::string peer) {
  net::prepareSocket(fd);
  return connection(fd, std::move(peer));
}

connection::connection(connection&& other) noexcept
    : fd_(other.fd_), peer_(std::move(other.peer_)), deadline_(other.deadline_) {
  other.fd_ = -1;
}

connection& connection::operator=(connection&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    peer_ = std::move(other.peer_);
    deadline_ = other.deadline_;
    other.fd_ = -1;
  }
  return *this;
}

connection::~connection() { close(); }

void connection::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::expected<void, std::string> connection::waitReady(short events, const char* op) {
  for (;;) {
    bool expired = false;
    int timeout = pollTimeout(deadline_, &expired);
    if (expired) return std::unexpected(std::string(op) + " tcp " + peer_ + ": i/o timeout");
    pollfd p{fd_, events, 0};
    int n = ::poll(&p, 1, timeout);
    if (n > 0) return {};
    if (n < 0 && errno != EINTR)
      return std::unexpected(std::string(op) + " tcp " + peer_ + ": " + errnoText(errno));
    // n == 0: the wait ran out; the loop reports the timeout once the
    // deadline has really passed.
  }
}

std::expected<void, std::string> connection::readFull(void* buf, std::size_t n) {
  auto* out = static_cast<char*>(buf);
  std::size_t got = 0;
  if (fd_ < 0) return std::unexpected("read tcp " + peer_ + ": use of closed connection");
  while (got < n) {
    if (pastDeadline(deadline_)) return std::unexpected("read tcp " + peer_ + ": i/o timeout");
    ssize_t r = ::recv(fd_, out + got, n - got, 0);
    if (r > 0) {
      got += static_cast<std::size_t>(r);
      continue;
    }
    if (r == 0) return std::unexpected("read tcp " + peer_ + ": EOF");
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK)
      return std::unexpected("read tcp " + peer_ + ": " + errnoText(errno));
    if (auto w = waitReady(POLLIN, "read"); !w) return w;
  }
  return {};
}

std::expected<void, std::string> connection::writeAll(std::string_view data) {
  std::size_t sent = 0;
  if (fd_ < 0) return std::unexpected("write tcp " + peer_ + ": use of closed connection");
  while (sent < data.size()) {
    if (pastDeadline(deadline_)) return std::unexpected("write tcp " + peer_ + ": i/o timeout");
    ssize_t r = ::send(fd_, data.data() + sent, data.size() - sent, sendFlags);
    if (r >= 0) {
      sent += static_cast<std::size_t>(r);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK)
      return std::unexpected("write tcp " + peer_ + ": " + errnoText(errno));
    if (auto w = waitReady(POLLOUT, "write"); !w) return w;
  }
  return {};
}

std::string dialTarget(const std::string& host, std::uint16_t port) {
  std::string p = std::to_string(port);
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + p;
  return host + ":" + p;
}

std::expected<connection, std::string> dialTV(const std::string& host,
                                              std::chrono::milliseconds timeout,
                                              std::uint16_t port) {
  const std::string target = dialTarget(host, port);
  const std::string prefix = "dial tcp " + target + ": ";
  const auto deadline = clock::now() + timeout;

  auto list = lookupHost(host, port, deadline);
  if (!list) return std::unexpected(prefix + list.error());

  std::string lastErr = "no address";
  for (addrinfo* a = list->get(); a; a = a->ai_next) {
    bool connected = false;
    int fd = net::startConnect(a->ai_addr, a->ai_addrlen, a->ai_family, &connected);
    if (fd < 0) {
      lastErr = "connect: " + errnoText(errno);
      continue;
    }
    // Packets go out whole and are answered one at a time; waiting to
    // coalesce small writes (Nagle) would stall every exchange.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    connection c = connection::adopt(fd, target);
    if (connected) return c;
    c.setDeadline(deadline);
    if (auto w = c.waitReady(POLLOUT, "dial"); !w) {
      lastErr = "i/o timeout";
      if (w.error().find("i/o timeout") == std::string::npos) lastErr = w.error();
      continue;
    }
    if (int e = net::connectResult(fd); e != 0) {
      lastErr = "connect: " + errnoText(e);
      continue;
    }
    c.clearDeadline();
    return c;
  }
  return std::unexpected(prefix + lastErr);
}

}  // namespace dorvel::sdb
