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

// nameTVs against another info port (tests).
void nameTVs(std::vector<discoveredTV>& tvs, std::uint16_t infoPort, const sweepLimits& limits);

// askTV and diagnoseConnect against another info port (tests).
std::optional<tvInfo> askTV(const std::string& address, std::uint16_t port);
connectDiagnosis diagnoseConnect(const std::string& address, const std::string& error, std::uint16_t port);

// The addresses a scan of hostIP's /24 dials, in order: prefix.1 to
// prefix.254 without hostIP itself. Empty when hostIP holds no dot.
std::vector<std::string> sweepCandidates(const std::string& hostIP);

// Connects to every candidate's port (at most limits.inFlight at once, each
// given limits.perConnect), closes each connection at once, and returns the
// addresses that accepted, in the order their connects succeeded. Connects
// still pending when limits.whole has passed are abandoned. Candidates that
// are not numeric IP addresses count as misses. With a tally, every finished
// connect is noted in it (see netblock.h).
std::vector<std::string> sweep(const std::vector<std::string>& candidates, std::uint16_t port,
                               const sweepLimits& limits = {}, blockTally* tally = nullptr);

}  // namespace dorvel::sdb
