#include "main/netmask.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <bit>
#include <memory>

namespace dorvel {

namespace {

struct ifaddrsFree {
  void operator()(ifaddrs* a) const { ::freeifaddrs(a); }
};

}  // namespace

int interfacePrefix(const std::string& ip) {
  in_addr want{};
  if (::inet_pton(AF_INET, ip.c_str(), &want) != 1) return 24;
  ifaddrs* raw = nullptr;
  if (::getifaddrs(&raw) != 0) return 24;
  std::unique_ptr<ifaddrs, ifaddrsFree> list(raw);
  for (ifaddrs* a = list.get(); a != nullptr; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_netmask == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
    if (in->sin_addr.s_addr != want.s_addr) continue;
    const auto* mask = reinterpret_cast<const sockaddr_in*>(a->ifa_netmask);
    // macOS may leave the mask's family unset; its bits are what count.
    const std::uint32_t bits = ntohl(mask->sin_addr.s_addr);
    const int prefix = std::countl_one(bits);
    // A mask with holes is no prefix at all.
    if (prefix == 0 || (prefix < 32 && (bits << prefix) != 0)) return 24;
    return prefix;
  }
  return 24;
}

std::vector<sdb::lanNetwork> lanNetworks(const std::vector<std::string>& ips) {
  std::vector<sdb::lanNetwork> out;
  for (const std::string& ip : ips) out.push_back({ip, interfacePrefix(ip)});
  return out;
}

}  // namespace dorvel
