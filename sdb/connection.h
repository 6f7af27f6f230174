// A TCP connection to a TV's SDB port with one absolute deadline that bounds
// every read and write, and the dial that opens it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace dorvel::sdb {

// The TV's SDB daemon always listens here.
inline constexpr std::uint16_t sdbPort = 26101;

using clock = std::chrono::steady_clock;

// Owns a connected, non-blocking stream socket; closes it when destroyed.
// The deadline is a single point in time shared by all reads and writes: a
// peer that trickles bytes cannot stretch it. No deadline means wait forever.
// One task uses a connection at a time; it takes no lock.
class connection {
 public:
  // Takes ownership of a connected socket. `peer` names it in error texts.
  static connection adopt(int fd, std::string peer);

  connection(connection&& other) noexcept;
  connection& operator=(connection&& other) noexcept;
  connection(const connection&) = delete;
  connection& operator=(const connection&) = delete;
  ~connection();

  void setDeadline(clock::time_point when) { deadline_ = when; }
  void setDeadlineIn(clock::duration d) { deadline_ = clock::now() + d; }
  void clearDeadline() { deadline_.reset(); }

  // Reads exactly n bytes. Errors: "read tcp <peer>: i/o timeout" when the
  // deadline passes, "... : EOF" when the peer closed, or the system's text.
  std::expected<void, std::string> readFull(void* buf, std::size_t n);
  // Writes all of data (one logical write) or fails the same way.
  std::expected<void, std::string> writeAll(std::string_view data);

  // Waits until the socket is ready for poll `events` or the deadline
  // passes ("<op> tcp <peer>: i/o timeout").
  std::expected<void, std::string> waitReady(short events, const char* op);

  const std::string& peer() const { return peer_; }
  int fd() const { return fd_; }
  void close();

 private:
  connection(int fd, std::string peer) : fd_(fd), peer_(std::move(peer)) {}

  int fd_ = -1;
  std::string peer_;
  std::optional<clock::time_point> deadline_;
};

// The dial target text: "[host]:port" when host holds a ":", else "host:port".
std::string dialTarget(const std::string& host, std::uint16_t port);

// Opens a TCP connection to host on `port` within `timeout`, the address
// lookup included (see lookupHost: the empty host is this computer). The
// error is the platform's text, e.g. "dial tcp 127.0.0.1:26101: connect:
// Connection refused", or "dial tcp <target>: lookup <host>: i/o timeout".
std::expected<connection, std::string> dialTV(const std::string& host,
                                              std::chrono::milliseconds timeout,
                                              std::uint16_t port = sdbPort);

// Socket helpers shared with the sweep.
namespace net {
// Puts fd into non-blocking, close-on-exec, no-SIGPIPE mode.
bool prepareSocket(int fd);
// Starts a non-blocking connect. Returns the socket, or -1 with errno set.
// *connected is set when the connect finished at once.
int startConnect(const void* addr, unsigned addrLen, int family, bool* connected);
// The pending error of a socket whose connect finished (0 on success).
int connectResult(int fd);
}  // namespace net

}  // namespace dorvel::sdb
