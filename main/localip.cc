#include "main/localip.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace dorvel {

namespace {

std::optional<std::string> privateSockaddr(const sockaddr* sa) {
  if (sa == nullptr) return std::nullopt;
  if (sa->sa_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    return privateIPv4(reinterpret_cast<const unsigned char*>(&in->sin_addr), 4);
  }
  if (sa->sa_family == AF_INET6) {
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    return privateIPv4(reinterpret_cast<const unsigned char*>(&in6->sin6_addr), 16);
  }
  return std::nullopt;
}

std::optional<std::string> probeRoute() {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(80);
  ::inet_pton(AF_INET, "8.8.8.8", &target.sin_addr);
  std::optional<std::string> found;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0) {
    sockaddr_storage local{};
    socklen_t len = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0) {
      found = privateSockaddr(reinterpret_cast<sockaddr*>(&local));
    }
  }
  ::close(fd);
  return found;
}

// A local network's interface: up, not loopback, able to broadcast and not
// point-to-point. VPN tunnels (utun, tun, wg, ppp) are point-to-point and
// cannot broadcast; their address is never where a TV is.
bool lanInterface(unsigned flags) {
  return (flags & IFF_UP) && !(flags & IFF_LOOPBACK) && (flags & IFF_BROADCAST) && !(flags & IFF_POINTOPOINT);
}

struct ifaddrsFree {
  void operator()(ifaddrs* a) const { ::freeifaddrs(a); }
};

// Every private IPv4 address of the up, non-loopback interfaces, with its
// interface's flags: interfaces in index order, each with its addresses in
// the order listed.
std::vector<std::pair<std::string, unsigned>> privateAddresses() {
  std::vector<std::pair<std::string, unsigned>> out;
  ifaddrs* raw = nullptr;
  if (::getifaddrs(&raw) != 0) return out;
  std::unique_ptr<ifaddrs, ifaddrsFree> list(raw);
  std::vector<unsigned> order;
  if (struct if_nameindex* names = ::if_nameindex()) {
    for (auto* n = names; n->if_index != 0; ++n) order.push_back(n->if_index);
    ::if_freenameindex(names);
  }
  for (unsigned index : order) {
    for (ifaddrs* a = list.get(); a != nullptr; a = a->ifa_next) {
      if (a->ifa_name == nullptr || ::if_nametoindex(a->ifa_name) != index) continue;
      if (!(a->ifa_flags & IFF_UP) || (a->ifa_flags & IFF_LOOPBACK)) continue;
      if (a->ifa_netmask == nullptr) continue;  // not an address with a mask
      if (auto ip = privateSockaddr(a->ifa_addr)) out.emplace_back(*ip, a->ifa_flags);
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> privateIPv4(const unsigned char* b, std::size_t len) {
  if (len == 16) {
    static constexpr unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(b, mapped, sizeof mapped) != 0) return std::nullopt;
    b += 12;
  } else if (len != 4) {
    return std::nullopt;
  }
  bool priv = b[0] == 10 || (b[0] == 172 && (b[1] & 0xf0) == 16) || (b[0] == 192 && b[1] == 168);
  if (!priv) return std::nullopt;
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
         std::to_string(b[3]);
}

std::vector<std::string> localIPv4s() {
  std::vector<std::string> out;
  for (const auto& [ip, flags] : privateAddresses())
    if (lanInterface(flags) && std::ranges::find(out, ip) == out.end()) out.push_back(ip);
  return out;
}

std::vector<std::string> allIPv4s() {
  std::vector<std::string> out;
  ifaddrs* raw = nullptr;
  if (::getifaddrs(&raw) != 0) return out;
  std::unique_ptr<ifaddrs, ifaddrsFree> list(raw);
  for (ifaddrs* a = list.get(); a != nullptr; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
    if (!(a->ifa_flags & IFF_UP) || (a->ifa_flags & IFF_LOOPBACK)) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
    if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) == nullptr) continue;
    if (std::ranges::find(out, std::string(text)) == out.end()) out.emplace_back(text);
  }
  return out;
}

std::string localIPv4() {
  const auto all = privateAddresses();
  auto route = probeRoute();
  if (route) {
    auto own = std::ranges::find_if(all, [&](const auto& a) { return a.first == *route; });
    // An address no interface lists is taken as the route names it.
    if (own == all.end() || lanInterface(own->second)) return *route;
  }
  for (const auto& [ip, flags] : all)
    if (lanInterface(flags)) return ip;
  return "";
}

}  // namespace dorvel
