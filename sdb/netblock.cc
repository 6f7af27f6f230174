#include "sdb/netblock.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace dorvel::sdb {

bool isBlockErrno(int err) { return err == EHOSTUNREACH || err == EACCES || err == EPERM; }

void blockTally::note(int err, clock::duration took) {
  ++dialled;
  if (isBlockErrno(err) && took < blockedWithin) ++refusedAtOnce;
}

bool blockTally::looksBlocked() const { return dialled > 0 && refusedAtOnce * 2 > dialled; }

namespace {

// Whether a dial error ends with the system's text for a block errno.
bool blockText(std::string_view error) {
  for (int err : {EHOSTUNREACH, EACCES, EPERM}) {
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

bool refusedAgainAtOnce(const std::string& address) {
  const auto start = clock::now();
  auto c = dialTV(address, blockedWithin);
  if (c) return false;
  return clock::now() - start < blockedWithin && blockText(c.error());
}

void askForLocalNetwork([[maybe_unused]] const std::string& hostIP) {
#ifdef __APPLE__
  // The first local-network access of the app is what makes macOS ask; one
  // datagram to the discard port of a neighbour address is enough and
  // costs nothing when nobody listens.
  in_addr host{};
  if (inet_pton(AF_INET, hostIP.c_str(), &host) != 1) return;
  std::uint32_t h = ntohl(host.s_addr);
  std::uint32_t neighbour = (h & 0xffffff00u) | ((h & 0xffu) == 1 ? 2u : 1u);
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(9);
  to.sin_addr.s_addr = htonl(neighbour);
  const char byte = 0;
  (void)::sendto(fd, &byte, 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  ::close(fd);
#endif
}

}  // namespace dorvel::sdb
