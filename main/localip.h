// This computer's private IPv4 address on the local network.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace dorvel {

// The dotted text of `bytes` when they are an IPv4 address (4 bytes, or 16
// in the IPv4-mapped form ::ffff:a.b.c.d) inside 10/8, 172.16/12 or
// 192.168/16; nothing otherwise.
std::optional<std::string> privateIPv4(const unsigned char* bytes, std::size_t len);

// One of this computer's addresses on a local network.
struct localAddress {
  std::string IP;         // dotted IPv4
  int prefix = 24;        // the interface's mask, as a prefix length
  std::string netmask;    // the same mask, dotted ("255.255.255.0")
  std::string interface;  // the interface's name ("en0", "eth0")
  // The route towards the rest of this network leaves by this
  // point-to-point interface (a VPN that takes the home network into its
  // tunnel): nothing sent to the network reaches it. Empty normally.
  std::string tunnel;
};

// Everything the wizard needs to know about this computer's addresses, read
// at one moment.
struct localAddresses {
  // The address shown as Host PC IP; "" when there is none.
  std::string hostIP;
  // The local networks where a TV may be, hostIP's first.
  std::vector<localAddress> lans;
  // Every IPv4 address of the up interfaces but loopback, private or not,
  // tunnels included: the addresses a user may have typed as Host PC IP.
  std::vector<std::string> all;

  // The dotted addresses of lans, in order.
  std::vector<std::string> lanIPs() const;
  // The entry of lans on the network of `address`, if any.
  const localAddress* lanOf(const std::string& address) const;
};

// One interface address as the system lists it.
struct interfaceAddress {
  std::string name;
  unsigned flags = 0;  // IFF_* of the interface
  std::string IP;      // dotted IPv4
  int prefix = 0;
  // The point-to-point interface the route towards the rest of this
  // address's network leaves by, else "".
  std::string tunnel;
};

// Which of the listed addresses are the local networks and which of them
// is shown: `listed` in the system's order, `routeSource` this computer's
// address on the route to the internet ("" if none), `preferred` an address
// on the network where a TV answered before ("" if none). The rules alone,
// without system calls, so that they are tested the same on every system.
//
// A LAN interface is up, not loopback, not point-to-point, able to
// broadcast, and running (it has carrier): a container or virtual-machine
// bridge that nothing is plugged into is none. Virtual bridges that do run
// (`docker*`, `br-*`, `virbr*`, `vboxnet*`, `vmnet*`, `bridge100` and
// above) come after the real interfaces. The shown address is the one on
// the preferred network, else routeSource when it is a real LAN address,
// else the first real LAN address, else the first virtual one.
localAddresses chooseAddresses(const std::vector<interfaceAddress>& listed, const std::string& routeSource,
                               const std::string& preferred);

// Whether `name` is the usual name of a container or virtual-machine bridge.
bool virtualBridgeName(const std::string& name);

// Reads the system's interfaces and routes now. `preferred`: an address on
// the network where a Samsung TV answered in an earlier search; that
// network is then shown first. Never fails. Any thread.
localAddresses readLocalAddresses(const std::string& preferred = "");

// The point-to-point interface by which this computer would send to
// `address`, when it is one (a VPN tunnel); "" otherwise, and for anything
// that is not a dotted IPv4 address. Sends nothing.
std::string tunnelTowards(const std::string& address);

// readLocalAddresses().hostIP.
std::string localIPv4();

// readLocalAddresses().lanIPs().
std::vector<std::string> localIPv4s();

// readLocalAddresses().all.
std::vector<std::string> allIPv4s();

}  // namespace dorvel
