// The address lookup of a dial, bounded by the dial's own deadline.
#pragma once

#include <netdb.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace dorvel::sdb {

struct addrinfoFree {
  void operator()(addrinfo* a) const { freeaddrinfo(a); }
};
using addressList = std::unique_ptr<addrinfo, addrinfoFree>;

// The stream-socket addresses of host on port, or "lookup <host>: <why>".
// Numeric addresses never reach a name server. The empty host is this
// computer: 127.0.0.1. A text with a ":" must be a numeric IPv6 address,
// and one of digits and dots only four decimal parts 0 to 255 without
// leading zeros (else, at once, the resolver's text for an unknown name).
// Any other text is a name; its lookup runs on a task of its own, and when
// `deadline` passes first the lookup is left to finish on its own and the
// answer is "lookup <host>: i/o timeout". A name server that never answers
// therefore costs at most the dial's time, not the resolver's.
std::expected<addressList, std::string> lookupHost(const std::string& host, std::uint16_t port,
                                                   std::chrono::steady_clock::time_point deadline);

}  // namespace dorvel::sdb
