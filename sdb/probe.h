// Probing one address: connect, handshake, read the DUID. Shared by the scan
// and the direct connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "sdb/connection.h"
#include "sdb/discovery.h"
#include "sdb/limits.h"
#include "sdb/netblock.h"

namespace dorvel::sdb {

// A scan hit's probe: nothing when any step fails (never says why). Dials
// within limits.probeConnect; the connection then gets limits.probeDeadline
// from the connect for handshake and DUID.
std::optional<discoveredTV> probeTV(const std::string& address, std::uint16_t port = sdbPort,
                                    const sdbLimits& limits = {});

// connectAndReadDUID against another port and with other limits (tests).
std::expected<discoveredTV, std::string> connectAndReadDUID(const std::string& address,
                                                            std::uint16_t port,
                                                            const sdbLimits& limits = {});

// scanSubnet with other limits (tests).
std::vector<discoveredTV> scanSubnet(const std::string& hostIP, const sdbLimits& limits);
// scanSubnetChecked and scanNetworks with other limits and another info
// port (tests).
scanOutcome scanSubnetChecked(const std::string& hostIP, const sdbLimits& limits, std::uint16_t infoPort);
scanOutcome scanNetworks(const std::vector<std::string>& hostIPs, const sdbLimits& limits, std::uint16_t infoPort);
scanOutcome scanLANs(const std::vector<lanNetwork>& networks, const sdbLimits& limits, std::uint16_t infoPort);

// nameTVs against another info port (tests).
void nameTVs(std::vector<discoveredTV>& tvs, std::uint16_t infoPort, const sweepLimits& limits);

// askTV and diagnoseConnect against another info port (tests).
std::optional<tvInfo> askTV(const std::string& address, std::uint16_t port);
connectDiagnosis diagnoseConnect(const std::string& address, const std::string& error, std::uint16_t port);

// The addresses a scan of hostIP's /24 dials, in order: prefix.1 to
// prefix.254 without hostIP itself. Empty when hostIP holds no dot.
std::vector<std::string> sweepCandidates(const std::string& hostIP);

// The addresses a scan of a network dials, in order: those of HostIP's own
// /24 first, then the rest of the network in ascending order, never the
// network's own address, its broadcast address nor HostIP. The network is
// HostIP under its prefix, a prefix under widestPrefix taken as
// widestPrefix; prefixes over 30 or under 0 count as 24. Empty unless
// HostIP is a dotted IPv4 address.
std::vector<std::string> sweepCandidates(const lanNetwork& network);

// The networks a search of `networks` sweeps: up to maxNetworks that do
// not overlap, in the order given; empty and non-IPv4 addresses none.
std::vector<lanNetwork> sweptNetworks(const std::vector<lanNetwork>& networks);

// Whether address lies in the network that sweepCandidates(network) sweeps.
bool onNetwork(const lanNetwork& network, const std::string& address);

// Whether a TV's info says it should accept SDB from hostIP: Developer Mode
// on and its Host PC IP the address it sees this computer by (its HostIP,
// else hostIP).
bool shouldAcceptSDB(const tvInfo& tv, const std::string& hostIP);

// Connects to every candidate's port (at most limits.inFlight at once, each
// given limits.perConnect), closes each connection at once, and returns the
// addresses that accepted, in the order their connects succeeded. Connects
// still pending when limits.whole has passed are abandoned. Candidates that
// are not numeric IP addresses count as misses. With a tally, every finished
// connect is noted in it (see netblock.h).
std::vector<std::string> sweep(const std::vector<std::string>& candidates, std::uint16_t port,
                               const sweepLimits& limits = {}, blockTally* tally = nullptr);

// The same for several networks side by side (see dialGroups): the hits and,
// with tallies, one tally per network; with refused, the addresses per
// network that refused the connect (a device is there).
std::vector<std::vector<std::string>> sweepGroups(const std::vector<std::vector<std::string>>& groups,
                                                  std::uint16_t port, const sweepLimits& limits = {},
                                                  std::vector<blockTally>* tallies = nullptr,
                                                  std::vector<std::vector<std::string>>* refused = nullptr);

}  // namespace dorvel::sdb
