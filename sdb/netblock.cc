#include "sdb/netblock.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace dorvel::sdb {

bool isBlockErrno(int err) { return err == EHOSTUNREACH || err == EACCES || err == EPERM; }

void blockTally::note(int err, clock::duration took, std::string_view address) {
  ++dialled;
  // A refusal is an answer too: a device is at that address.
  if (err == 0 || err == ECONNREFUSED) ++answered;
  if (!isBlockErrno(err) || took >= blockedWithin) return;
  ++refusedAtOnce;
  if (!address.empty() && refusedSample.size() < 3) refusedSample.emplace_back(address);
}

// Needs a strict majority: 2 refusals in 4 dials are not enough, 3 in 5 are.
bool blockTally::looksBlocked() const { return dialled > 0 && refusedAtOnce * 2 > dialled; }

namespace {

// Whether a dial error ends with the system's text for a block errno.
bool blockText(std::string_view error) {
  for (int err : {EHOSTUNREACH, EACCES, EPERM}) {
    // The dial error is only text here, so this match depends on it ending in the strerror
    // wording.
    if (error.ends_with(std::string(": ") + std::strerror(err))) return true;
  }
  return false;
}

}  // namespace

bool sameSubnet(const std::string& hostIP, const std::string& address) {
  in_addr a{}, b{};
  if (inet_pton(AF_INET, hostIP.c_str(), &a) != 1 || inet_pton(AF_INET, address.c_str(), &b) != 1) return false;
  return (ntohl(a.s_addr) >> 8) == (ntohl(b.s_addr) >> 8);
}

bool dialLooksBlocked(const std::string& hostIP, const std::string& address,
                      std::string_view error, clock::duration took) {
  if (took >= blockedWithin || !sameSubnet(hostIP, address)) return false;
  return error.starts_with("dial tcp ") && blockText(error);
}

bool refusedAgainAtOnce(const std::string& address, std::uint16_t port) {
  const auto start = clock::now();
  auto c = dialTV(address, blockedWithin, port);
  if (c) return false;
  return clock::now() - start < blockedWithin && blockText(c.error());
}

bool stillBlocked(const blockTally& tally, std::uint16_t port) {
  std::size_t again = 0;
  for (const std::string& address : tally.refusedSample) {
    if (refusedAgainAtOnce(address, port)) ++again;
  }
  // An empty sample gives 0 > 0, so not blocked; of three addresses, two must be refused again.
  return again * 2 > tally.refusedSample.size();
}

std::vector<std::string> localNetworkNeighbours(const std::string& hostIP, std::size_t count) {
  std::vector<std::string> out;
  in_addr host{};
  if (inet_pton(AF_INET, hostIP.c_str(), &host) != 1) return out;
  const std::uint32_t h = ntohl(host.s_addr);
  const int own = static_cast<int>(h & 0xffu);
  // own+1, own-1, own+2, own-2, ... within 2..253
  for (int step = 1; step < 254 && out.size() < count; ++step) {
    for (int n : {own + step, own - step}) {
      // For own 3 the result begins 4, 2, 5, 6, because 1 and 0 fall outside the range.
      if (n < 2 || n > 253 || out.size() >= count) continue;
      in_addr a{htonl((h & 0xffffff00u) | static_cast<std::uint32_t>(n))};
      char text[INET_ADDRSTRLEN] = {};
      if (inet_ntop(AF_INET, &a, text, sizeof text)) out.emplace_back(text);
    }
  }
  return out;
}

void sendDatagrams(const std::vector<std::string>& addresses, std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return;
  // macOS has no SOCK_CLOEXEC: the handed-over serving process must not
  // inherit the socket.
  (void)::fcntl(fd, F_SETFD, FD_CLOEXEC);
  for (const std::string& address : addresses) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1) continue;
    const char byte = 0;
    (void)::sendto(fd, &byte, 1, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
  ::close(fd);
}

void askForLocalNetwork([[maybe_unused]] const std::string& hostIP) {
#ifdef __APPLE__
  // The first local-network access of the app is what makes macOS ask. A
  // datagram to the discard port costs nothing when nobody listens.
  sendDatagrams(localNetworkNeighbours(hostIP), 9);
#endif
}

}  // namespace dorvel::sdb
