// Finding TVs: the sweep of the local networks with a probe of each hit,
// and the direct connection to one address.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "sdb/infosweep.h"

namespace dorvel::sdb {

// One TV found. JSON members "ip", "banner", "duid", in that order, then
// "name" when known and "locked": true for a TV whose screen is locked.
struct discoveredTV {
  std::string IP;
  std::string Banner;
  std::string DUID;
  // Its banner said the screen is locked; its DUID is then empty.
  bool Locked = false;
  // What the TV calls itself on its info endpoint (device.name, control
  // characters as spaces); empty when it did not answer there.
  std::string Name{};
};

// Sweeps hostIP's /24 on port 26101 and probes every hit. Never fails; an
// address without a dot gives an empty list without any traffic.
std::vector<discoveredTV> scanSubnet(const std::string& hostIP);

// A scan's result and whether the system seems to keep this program off the
// local network (most addresses refused at once, see netblock.h).
struct scanOutcome {
  // Every TV that answered on SDB, those without a DUID too.
  std::vector<discoveredTV> tvs;
  bool localNetworkBlocked = false;
  // When no TV gave its DUID (and the network is not blocked): the TVs
  // that answered on their info endpoint and not on SDB, in address order.
  std::vector<tvInfo> tvsWithoutSDB;
  // This computer's address on the network where a TV answered (on SDB
  // first, else on its info endpoint); empty when none did.
  std::string hostIP;
  // How many addresses answered the SDB sweep at all, with a connection or
  // a refusal, on every network searched.
  std::size_t addressesAnswered = 0;
};
scanOutcome scanSubnetChecked(const std::string& hostIP);

// One of this computer's local networks: its address there and the
// interface's mask as a prefix length.
struct lanNetwork {
  std::string HostIP;
  int Prefix = 24;
};

// The same over several of this computer's networks, side by side, each
// under the limits of one sweep of its own and swept as its mask says (a
// mask wider than /22 cut to the /22 around HostIP), this computer's own
// /24 first: the first three networks that do not overlap count, empty
// addresses none. A TV whose info endpoint says it should accept SDB
// (Developer Mode on, Host PC IP this computer's) is dialled once more
// before it is reported as refusing.
scanOutcome scanLANs(const std::vector<lanNetwork>& networks);

// scanLANs with each address's network taken as its /24.
scanOutcome scanNetworks(const std::vector<std::string>& hostIPs);

// Asks the info endpoint of every TV that gave its DUID and has no name yet
// for its name, all at once under the sweep's limits; TVs that do not
// answer keep no name.
void nameTVs(std::vector<discoveredTV>& tvs);

// Asks one address's info endpoint, once (a typed address that failed on
// SDB), waiting up to 4 s for the whole answer. Nothing for an empty or
// non-numeric address.
std::optional<tvInfo> askTV(const std::string& address);

// What the address of a direct connection that failed with `error` says on
// its info endpoint. It is asked only when the connect itself failed: once
// SDB answered, its own error tells more. `noTVThere` when the address
// refused the SDB connect and nothing answered on the info endpoint
// either (every Samsung TV since 2016 does): no TV has that address.
// When the info says the TV should accept SDB, it is dialled once more
// (a lost packet costs one dial): if that connect succeeds, `secondTry`
// holds what the connection gave and `info` is left empty, for SDB's own
// answer tells more.
struct connectDiagnosis {
  std::optional<tvInfo> info;
  bool noTVThere = false;
  std::optional<std::expected<discoveredTV, std::string>> secondTry;
};
connectDiagnosis diagnoseConnect(const std::string& address, const std::string& error);

// Connects to one address, completes the handshake and reads the DUID.
// The error is the user-facing text (Turkish) or the platform's own.
std::expected<discoveredTV, std::string> connectAndReadDUID(const std::string& address);

}  // namespace dorvel::sdb
