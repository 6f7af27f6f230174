// Finding TVs: the sweep of the local /24 network with a probe of each hit,
// and the direct connection to one address.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "sdb/tvinfo.h"

namespace dorvel::sdb {

// One TV found. JSON members "ip", "banner", "duid", in that order.
struct discoveredTV {
  std::string IP;
  std::string Banner;
  std::string DUID;
};

// Sweeps hostIP's /24 on port 26101 and probes every hit. Never fails; an
// address without a dot gives an empty list without any traffic.
std::vector<discoveredTV> scanSubnet(const std::string& hostIP);

// A scan's result and whether the system seems to keep this program off the
// local network (most addresses refused at once, see netblock.h).
struct scanOutcome {
  std::vector<discoveredTV> tvs;
  bool localNetworkBlocked = false;
  // When no TV answered on SDB (and the network is not blocked): the TVs
  // that answered on their info endpoint, in address order.
  std::vector<tvInfo> tvsWithoutSDB;
};
scanOutcome scanSubnetChecked(const std::string& hostIP);

// Asks one address's info endpoint, once (a typed address that failed on
// SDB). Nothing for an empty or non-numeric address.
std::optional<tvInfo> askTV(const std::string& address);

// Connects to one address, completes the handshake and reads the DUID.
// The error is the user-facing text (Turkish) or the platform's own.
std::expected<discoveredTV, std::string> connectAndReadDUID(const std::string& address);

}  // namespace dorvel::sdb
