#include "sdb/discovery.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "sdb/duid.h"
#include "sdb/duidread.h"
#include "sdb/packet.h"
#include "sdb/probe.h"

namespace dorvel::sdb {

std::optional<discoveredTV> probeTV(const std::string& address, std::uint16_t port,
                                    const sdbLimits& limits) {
  auto s = readTVDUID(address, port, limits.probeConnect, limits.probeDeadline);
  if (!s) return std::nullopt;
  // A locked TV stays in the list, without a DUID: the user is told to wake
  // it, not that no TV is there.
  return discoveredTV{address, s->banner, s->duid.DUID, s->locked};
}

std::expected<discoveredTV, std::string> connectAndReadDUID(const std::string& address,
                                                            std::uint16_t port,
                                                            const sdbLimits& limits) {
  auto s = readTVDUID(address, port, limits.directConnect, limits.directDeadline);
  if (!s) return std::unexpected(s.error());
  if (s->locked) return std::unexpected(std::string(lockedTVMessage));
  if (s->duid.DUID.empty())
    return std::unexpected("TV bağlantısı kuruldu ancak DUID okunamadı (" + s->duid.raw + ")");
  return discoveredTV{address, s->banner, s->duid.DUID};
}

std::expected<discoveredTV, std::string> connectAndReadDUID(const std::string& address) {
  return connectAndReadDUID(address, sdbPort);
}

std::vector<std::string> sweepCandidates(const std::string& hostIP) {
  std::vector<std::string> out;
  std::size_t dot = hostIP.rfind('.');
  if (dot == std::string::npos) return out;
  const std::string prefix = hostIP.substr(0, dot + 1);
  for (int n = 1; n <= 254; ++n) {
    std::string candidate = prefix + std::to_string(n);
    if (candidate != hostIP) out.push_back(std::move(candidate));
  }
  return out;
}

namespace {

// Up to three addresses whose /24 networks differ, in the order given.
std::vector<std::string> distinctNetworks(const std::vector<std::string>& hostIPs) {
  std::vector<std::string> out;
  for (const std::string& ip : hostIPs) {
    if (ip.empty() || out.size() == 3) continue;
    bool seen = false;
    for (const std::string& o : out) seen = seen || sameSubnet(o, ip) || o == ip;
    if (!seen) out.push_back(ip);
  }
  return out;
}

// The block is judged network by network: a system that keeps the program
// off the local network refuses every one of them, while a second network
// of silent hosts would dilute one tally for all.
scanOutcome checkedScan(const std::vector<std::string>& hosts, const sdbLimits& limits) {
  scanOutcome out;
  std::vector<blockTally> tallies(hosts.size());
  for (std::size_t n = 0; n < hosts.size(); ++n) {
    for (const std::string& hit : sweep(sweepCandidates(hosts[n]), sdbPort, limits.sweep, &tallies[n])) {
      if (auto tv = probeTV(hit, sdbPort, limits)) out.tvs.push_back(std::move(*tv));
    }
  }
  for (const blockTally& t : tallies) out.addressesAnswered += t.answered;
  out.localNetworkBlocked = out.tvs.empty() && std::ranges::any_of(tallies, [](const blockTally& t) {
    return t.looksBlocked() && stillBlocked(t);
  });
  return out;
}

bool gaveDUID(const discoveredTV& tv) { return !tv.DUID.empty(); }

// This computer's address among hosts on the network of `address`.
std::string hostOn(const std::vector<std::string>& hosts, const std::string& address) {
  for (const std::string& h : hosts)
    if (sameSubnet(h, address)) return h;
  return "";
}

}  // namespace

scanOutcome scanNetworks(const std::vector<std::string>& hostIPs, const sdbLimits& limits, std::uint16_t port) {
  const std::vector<std::string> hosts = distinctNetworks(hostIPs);
  scanOutcome out = checkedScan(hosts, limits);
  const bool found = std::ranges::any_of(out.tvs, gaveDUID);
  // Only when no TV gave its DUID: then the TVs' own info says why. A TV
  // that answered on SDB is not asked: SDB is open there, whatever its info
  // says.
  if (!found && !out.localNetworkBlocked) {
    for (const std::string& hostIP : hosts) {
      std::vector<std::string> ask;
      for (std::string& c : sweepCandidates(hostIP)) {
        if (std::ranges::none_of(out.tvs, [&](const discoveredTV& tv) { return tv.IP == c; }))
          ask.push_back(std::move(c));
      }
      for (tvInfo& tv : askTVs(ask, port, limits.sweep)) out.tvsWithoutSDB.push_back(std::move(tv));
    }
  }
  if (auto tv = std::ranges::find_if(out.tvs, gaveDUID); tv != out.tvs.end()) {
    out.hostIP = hostOn(hosts, tv->IP);
  } else if (!out.tvsWithoutSDB.empty()) {
    const tvInfo& first = out.tvsWithoutSDB.front();
    out.hostIP = first.HostIP.empty() ? hostOn(hosts, first.IP) : first.HostIP;
  } else if (!out.tvs.empty()) {
    out.hostIP = hostOn(hosts, out.tvs.front().IP);
  }
  return out;
}

scanOutcome scanNetworks(const std::vector<std::string>& hostIPs) { return scanNetworks(hostIPs, sdbLimits{}, infoPort); }

scanOutcome scanSubnetChecked(const std::string& hostIP, const sdbLimits& limits, std::uint16_t port) {
  return scanNetworks({hostIP}, limits, port);
}

scanOutcome scanSubnetChecked(const std::string& hostIP) { return scanSubnetChecked(hostIP, sdbLimits{}, infoPort); }

std::optional<tvInfo> askTV(const std::string& address, std::uint16_t port) {
  if (address.empty()) return std::nullopt;
  // One address the user typed: a TV on weak Wi-Fi or just waking may take
  // seconds to answer, and a search's short limits would call it absent.
  constexpr milliseconds typedWait{4000};
  auto answers = askTVs({address}, port, sweepLimits{1, typedWait, typedWait}, tvinfo::infoLimits{typedWait});
  if (answers.empty()) return std::nullopt;
  return std::move(answers.front());
}

std::optional<tvInfo> askTV(const std::string& address) { return askTV(address, infoPort); }

connectDiagnosis diagnoseConnect(const std::string& address, const std::string& error, std::uint16_t port) {
  connectDiagnosis d;
  if (!error.starts_with("dial tcp ") || error.find(": lookup ") != std::string::npos) return d;
  d.info = askTV(address, port);
  d.noTVThere = !d.info && error.ends_with(": connect: " + std::string(std::strerror(ECONNREFUSED)));
  return d;
}

connectDiagnosis diagnoseConnect(const std::string& address, const std::string& error) {
  return diagnoseConnect(address, error, infoPort);
}

std::vector<discoveredTV> scanSubnet(const std::string& hostIP, const sdbLimits& limits) {
  if (hostIP.empty()) return {};
  return checkedScan({hostIP}, limits).tvs;
}

std::vector<discoveredTV> scanSubnet(const std::string& hostIP) { return scanSubnet(hostIP, sdbLimits{}); }

}  // namespace dorvel::sdb
