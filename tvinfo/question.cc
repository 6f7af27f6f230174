/*
 * Drives one request and its answer over a socket as a small state machine. The caller calls
 * connected() once, then repeatedly polls for waitFor() and passes the result to advance() until
 * that returns false. The count of bytes sent decides the phase: sending until the whole request
 * is out, then reading. The deadline is only recorded here; the caller must enforce it through
 * until().
 */
#include "tvinfo/question.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace dorvel::tvinfo {
namespace {

#ifdef MSG_NOSIGNAL
constexpr int sendFlags = MSG_NOSIGNAL;
#else
constexpr int sendFlags = 0;  // macOS: the dialler sets SO_NOSIGPIPE on the socket
#endif

// The dotted text of this computer's IPv4 address on fd's connection.
std::string localAddress(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0 || ss.ss_family != AF_INET) return "";
  char text[INET_ADDRSTRLEN] = {};
  if (!::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&ss)->sin_addr, text, sizeof text)) return "";
  return text;
}

// Reads errno, so call it straight after the failed send or recv.
bool again() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }

}  // namespace

question::question(std::string host, std::uint16_t port, infoLimits limits)
    : host_(std::move(host)), request_(infoRequest(host_, port)), limits_(limits) {}

void question::connected(int fd) {
  until_ = std::chrono::steady_clock::now() + limits_.answerWithin;
  localIP_ = localAddress(fd);
}

short question::waitFor() const { return sent_ < request_.size() ? POLLOUT : POLLIN; }

bool question::advance(int fd, short revents) {
  if (sent_ < request_.size()) {
    ssize_t n = ::send(fd, request_.data() + sent_, request_.size() - sent_, sendFlags);
    if (n < 0) return again();
    // A send may be partial; the rest goes out on later calls.
    sent_ += static_cast<std::size_t>(n);
    return true;
  }
  // Hang-ups and errors go on to recv, which reports them.
  if (!(revents & (POLLIN | POLLHUP | POLLERR))) return true;
  char buf[4096];
  // Never zero after a partial read, since a full reply ends the exchange; a zero-length recv
  // would look like a close. With 16000 of 16384 bytes held, at most 384 are read.
  std::size_t room = limits_.maxAnswer - reply_.size();
  ssize_t n = ::recv(fd, buf, std::min(room, sizeof buf), 0);
  if (n < 0) return again();
  if (n == 0) {
    found_ = parseInfoAnswer(reply_, host_, true);
  } else {
    reply_.append(buf, static_cast<std::size_t>(n));
    if (!infoAnswerComplete(reply_)) {
      // Full without being whole: an answer this long is not a TV's.
      return reply_.size() < limits_.maxAnswer;
    }
    found_ = parseInfoAnswer(reply_, host_, false);
  }
  if (found_) found_->HostIP = localIP_;
  return false;
}

}  // namespace dorvel::tvinfo
