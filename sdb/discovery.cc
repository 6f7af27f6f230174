#include "sdb/discovery.h"

#include "sdb/duid.h"
#include "sdb/duidread.h"
#include "sdb/packet.h"
#include "sdb/probe.h"

namespace dorvel::sdb {

std::optional<discoveredTV> probeTV(const std::string& address, std::uint16_t port,
                                    const sdbLimits& limits) {
  auto s = readTVDUID(address, port, limits.probeConnect, limits.probeDeadline);
  if (!s) return std::nullopt;
  return discoveredTV{address, s->banner, s->duid.DUID};
}

std::expected<discoveredTV, std::string> connectAndReadDUID(const std::string& address,
                                                            std::uint16_t port,
                                                            const sdbLimits& limits) {
  auto s = readTVDUID(address, port, limits.directConnect, limits.directDeadline);
  if (!s) return std::unexpected(s.error());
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

scanOutcome checkedScan(const std::string& hostIP, const sdbLimits& limits) {
  scanOutcome out;
  blockTally tally;
  for (const std::string& hit : sweep(sweepCandidates(hostIP), sdbPort, limits.sweep, &tally)) {
    if (auto tv = probeTV(hit, sdbPort, limits)) out.tvs.push_back(std::move(*tv));
  }
  out.localNetworkBlocked = out.tvs.empty() && tally.looksBlocked() && stillBlocked(tally);
  return out;
}

}  // namespace

scanOutcome scanSubnetChecked(const std::string& hostIP, const sdbLimits& limits, std::uint16_t port) {
  scanOutcome out = checkedScan(hostIP, limits);
  // Only when nothing answered on SDB: then the TVs' own info says why.
  if (out.tvs.empty() && !out.localNetworkBlocked)
    out.tvsWithoutSDB = askTVs(sweepCandidates(hostIP), port, limits.sweep);
  return out;
}

scanOutcome scanSubnetChecked(const std::string& hostIP) { return scanSubnetChecked(hostIP, sdbLimits{}, infoPort); }

std::optional<tvInfo> askTV(const std::string& address) {
  if (address.empty()) return std::nullopt;
  auto answers = askTVs({address});
  if (answers.empty()) return std::nullopt;
  return std::move(answers.front());
}

std::vector<discoveredTV> scanSubnet(const std::string& hostIP, const sdbLimits& limits) {
  return checkedScan(hostIP, limits).tvs;
}

std::vector<discoveredTV> scanSubnet(const std::string& hostIP) { return scanSubnet(hostIP, sdbLimits{}); }

}  // namespace dorvel::sdb
