// One question to a TV's info endpoint over a connected, non-blocking
// socket: the request goes out, the answer comes back within its own time
// and size. The socket belongs to whoever dialled it; this only moves the
// exchange on when the socket is ready.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "tvinfo/info.h"

namespace dorvel::tvinfo {

// The time for an answer, counted from the connect, and its size (a TV's
// answer is about 2 KiB).
struct infoLimits {
  std::chrono::milliseconds answerWithin{2000};
  std::size_t maxAnswer = 16 * 1024;
};

class question {
 public:
  // `host` is the address as dialled (without port).
  question(std::string host, std::uint16_t port, infoLimits limits);

  // The connect has succeeded on fd: from now on the answer's time runs.
  // Notes this computer's side of the connection.
  void connected(int fd);
  // What to wait for on the socket: POLLOUT while sending, else POLLIN.
  short waitFor() const;
  // When the exchange must be over.
  std::chrono::steady_clock::time_point until() const { return until_; }
  // Moves on after poll said fd is ready. False once the exchange is over
  // (answered or failed); then answer() holds what the TV said, if a TV.
  bool advance(int fd, short revents);
  std::optional<tvInfo>& answer() { return found_; }

 private:
  std::string host_;
  std::string request_;
  infoLimits limits_;
  std::size_t sent_ = 0;
  std::string reply_;
  std::string localIP_;
  std::chrono::steady_clock::time_point until_{};
  std::optional<tvInfo> found_;
};

}  // namespace dorvel::tvinfo
