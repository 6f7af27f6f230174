// The networks the search sweeps: this computer's addresses with their
// interfaces' masks.
#pragma once

#include <string>
#include <vector>

#include "sdb/discovery.h"

namespace dorvel {

// The mask, as a prefix length, of the interface that holds the IPv4
// address `ip`; 24 when no interface holds it or the system gives no mask.
int interfacePrefix(const std::string& ip);

// Each address with its interface's mask, in the order given.
std::vector<sdb::lanNetwork> lanNetworks(const std::vector<std::string>& ips);

}  // namespace dorvel
