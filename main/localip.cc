#include "main/localip.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace dorvel {

namespace {

std::optional<std::uint32_t> parseIPv4(const std::string& text) {
  in_addr a{};
  if (::inet_pton(AF_INET, text.c_str(), &a) != 1) return std::nullopt;
  return ntohl(a.s_addr);
}

std::string dotted(std::uint32_t host) {
  in_addr a{};
  a.s_addr = htonl(host);
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

std::uint32_t maskOf(int prefix) {
  return prefix <= 0 ? 0 : prefix >= 32 ? 0xffffffffu : ~((std::uint32_t{1} << (32 - prefix)) - 1);
}

// This computer's own address on the route towards `target` (a UDP socket
// "connected" to it: the connect only picks the route, no datagram is
// sent), as dotted text; "" when there is no route.
std::string sourceTowards(std::uint32_t target) {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return "";
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(9);
  to.sin_addr.s_addr = htonl(target);
  std::string out;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 && local.sin_family == AF_INET)
      out = dotted(ntohl(local.sin_addr.s_addr));
  }
  ::close(fd);
  return out;
}

// The route probe of the start: the route towards the internet, whose
// source is the address most systems would use for the TV too.
std::string internetSource() {
  auto target = parseIPv4("8.8.8.8");
  std::string src = target ? sourceTowards(*target) : "";
  auto ip = parseIPv4(src);
  if (!ip) return "";
  std::uint32_t n = htonl(*ip);
  return privateIPv4(reinterpret_cast<const unsigned char*>(&n), 4).value_or("");
}

bool lanInterface(unsigned flags) {
  return (flags & IFF_UP) && (flags & IFF_RUNNING) && !(flags & IFF_LOOPBACK) && (flags & IFF_BROADCAST) &&
         !(flags & IFF_POINTOPOINT);
}

bool tunnelInterface(unsigned flags) {
  return (flags & IFF_UP) && !(flags & IFF_LOOPBACK) && ((flags & IFF_POINTOPOINT) || !(flags & IFF_BROADCAST));
}

struct ifaddrsFree {
  void operator()(ifaddrs* a) const { ::freeifaddrs(a); }
};

// Every IPv4 address of the up, non-loopback interfaces with a mask:
// interfaces in index order, each with its addresses in the order listed.
std::vector<interfaceAddress> listAddresses() {
  std::vector<interfaceAddress> out;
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
      if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
      if (!(a->ifa_flags & IFF_UP) || (a->ifa_flags & IFF_LOOPBACK)) continue;
      interfaceAddress e;
      e.name = a->ifa_name;
      e.flags = a->ifa_flags;
      e.IP = dotted(ntohl(reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr));
      if (a->ifa_netmask != nullptr && a->ifa_netmask->sa_family == AF_INET) {
        std::uint32_t m = ntohl(reinterpret_cast<const sockaddr_in*>(a->ifa_netmask)->sin_addr.s_addr);
        e.prefix = std::popcount(m);
      } else if (a->ifa_netmask == nullptr) {
        e.prefix = -1;  // not an address with a mask
      }
      out.push_back(std::move(e));
    }
  }
  return out;
}

// The tunnel that owns the address `source`, if it is one.
std::string tunnelOwning(const std::vector<interfaceAddress>& listed, const std::string& source) {
  for (const interfaceAddress& e : listed)
    if (e.IP == source) return tunnelInterface(e.flags) ? e.name : "";
  return "";
}

// A neighbour's address on the network of `e` (its first host, or the
// second when that is this computer): where the route towards the network
// is looked up. Nothing for networks too narrow to have one.
std::optional<std::uint32_t> neighbourOf(const interfaceAddress& e) {
  auto ip = parseIPv4(e.IP);
  if (!ip || e.prefix < 1 || e.prefix > 30) return std::nullopt;
  std::uint32_t first = (*ip & maskOf(e.prefix)) + 1;
  return first == *ip ? first + 1 : first;
}

bool isPrivate(const std::string& ip) {
  auto v = parseIPv4(ip);
  if (!v) return false;
  std::uint32_t n = htonl(*v);
  return privateIPv4(reinterpret_cast<const unsigned char*>(&n), 4).has_value();
}

bool onNetwork(const localAddress& lan, const std::string& address) {
  auto a = parseIPv4(lan.IP), b = parseIPv4(address);
  return a && b && (*a & maskOf(lan.prefix)) == (*b & maskOf(lan.prefix));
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

std::vector<std::string> localAddresses::lanIPs() const {
  std::vector<std::string> out;
  for (const localAddress& l : lans) out.push_back(l.IP);
  return out;
}

const localAddress* localAddresses::lanOf(const std::string& address) const {
  for (const localAddress& l : lans)
    if (onNetwork(l, address)) return &l;
  return nullptr;
}

bool virtualBridgeName(const std::string& name) {
  for (const char* p : {"docker", "br-", "virbr", "vboxnet", "vmnet"})
    if (name.starts_with(p)) return true;
  // macOS names its Internet Sharing and virtual-machine bridges bridge100
  // and up; bridge0 is a real Thunderbolt bridge.
  if (name.starts_with("bridge") && name.size() > 6 &&
      std::all_of(name.begin() + 6, name.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return name.size() > 8 || std::stoi(name.substr(6)) >= 100;
  return false;
}

localAddresses chooseAddresses(const std::vector<interfaceAddress>& listed, const std::string& routeSource,
                               const std::string& preferred) {
  localAddresses out;
  std::vector<localAddress> real, bridges;
  for (const interfaceAddress& e : listed) {
    if (std::ranges::find(out.all, e.IP) == out.all.end()) out.all.push_back(e.IP);
    if (e.prefix < 0 || !lanInterface(e.flags) || !isPrivate(e.IP)) continue;
    localAddress l{e.IP, e.prefix, dotted(maskOf(e.prefix)), e.name, e.tunnel};
    auto& to = virtualBridgeName(e.name) ? bridges : real;
    if (std::ranges::none_of(real, [&](const localAddress& o) { return o.IP == e.IP; }) &&
        std::ranges::none_of(bridges, [&](const localAddress& o) { return o.IP == e.IP; }))
      to.push_back(std::move(l));
  }
  out.lans = std::move(real);
  out.lans.insert(out.lans.end(), bridges.begin(), bridges.end());
  auto first = out.lans.end();
  if (!preferred.empty())
    first = std::ranges::find_if(out.lans, [&](const localAddress& l) { return onNetwork(l, preferred); });
  if (first == out.lans.end() && !routeSource.empty()) {
    first = std::ranges::find_if(out.lans, [&](const localAddress& l) {
      return l.IP == routeSource && !virtualBridgeName(l.interface);
    });
    // An address no interface lists is taken as the route names it.
    if (first == out.lans.end() &&
        std::ranges::none_of(listed, [&](const interfaceAddress& e) { return e.IP == routeSource; }) &&
        isPrivate(routeSource)) {
      out.hostIP = routeSource;
      return out;
    }
  }
  if (first != out.lans.end()) std::rotate(out.lans.begin(), first, first + 1);
  if (!out.lans.empty()) out.hostIP = out.lans.front().IP;
  return out;
}

std::string tunnelTowards(const std::string& address) {
  auto target = parseIPv4(address);
  if (!target) return "";
  std::string src = sourceTowards(*target);
  return src.empty() ? "" : tunnelOwning(listAddresses(), src);
}

localAddresses readLocalAddresses(const std::string& preferred) {
  std::vector<interfaceAddress> listed = listAddresses();
  for (interfaceAddress& e : listed) {
    if (!lanInterface(e.flags) || !isPrivate(e.IP)) continue;
    auto neighbour = neighbourOf(e);
    if (!neighbour) continue;
    std::string src = sourceTowards(*neighbour);
    if (!src.empty() && src != e.IP) e.tunnel = tunnelOwning(listed, src);
  }
  return chooseAddresses(listed, internetSource(), preferred);
}

std::string localIPv4() { return readLocalAddresses().hostIP; }

std::vector<std::string> localIPv4s() { return readLocalAddresses().lanIPs(); }

std::vector<std::string> allIPv4s() { return readLocalAddresses().all; }

}  // namespace dorvel
