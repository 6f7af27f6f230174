// Finding TVs: the sweep of the local /24 network with a probe of each hit,
// and the direct connection to one address.
#pragma once

#include <expected>
#include <string>
#include <vector>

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
};
scanOutcome scanSubnetChecked(const std::string& hostIP);

// Connects to one address, completes the handshake and reads the DUID.
// The error is the user-facing text (Turkish) or the platform's own.
std::expected<discoveredTV, std::string> connectAndReadDUID(const std::string& address);

}  // namespace dorvel::sdb
