// This computer's private IPv4 address on the local network.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace dorvel {

// The dotted text of `bytes` when they are an IPv4 address (4 bytes, or 16
// in the IPv4-mapped form ::ffff:a.b.c.d) inside 10/8, 172.16/12 or
// 192.168/16; nothing otherwise.
std::optional<std::string> privateIPv4(const unsigned char* bytes, std::size_t len);

// First the local address of a UDP socket "connected" to 8.8.8.8:80 (the
// connect only picks the route; no datagram is sent), then the addresses of
// the up, non-loopback interfaces in the system's order. The first private
// IPv4 address wins; "" when there is none. Never fails.
std::string localIPv4();

}  // namespace dorvel
