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

// First the local address of a UDP socket "connected" to 8.8.8.8:80 (the
// connect only picks the route; no datagram is sent), unless that address
// belongs to a point-to-point interface or a tunnel (a VPN that owns the
// default route); then the first private IPv4 address of an up,
// broadcast-capable interface, in the system's order. "" when there is
// none. Never fails.
std::string localIPv4();

// The private IPv4 addresses of the up, broadcast-capable interfaces that
// are neither loopback nor point-to-point, in the system's order: the
// local networks where a TV may be.
std::vector<std::string> localIPv4s();

// Every IPv4 address of this computer's up interfaces but loopback, private
// or not, tunnels and point-to-point links included, in the system's
// order: the addresses a user may have typed as a TV's Host PC IP.
std::vector<std::string> allIPv4s();

}  // namespace dorvel
