#include "sdb/discovery.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "sdb/duid.h"
#include "sdb/duidread.h"
#include "sdb/notes.h"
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

std::optional<std::uint32_t> ipv4(const std::string& text) {
  in_addr a{};
  if (inet_pton(AF_INET, text.c_str(), &a) != 1) return std::nullopt;
  return ntohl(a.s_addr);
}

std::string dotted(std::uint32_t v) {
  return std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 0xffu) + "." + std::to_string((v >> 8) & 0xffu) +
         "." + std::to_string(v & 0xffu);
}

int sweptPrefix(int prefix) {
  if (prefix < 0 || prefix > 30) return 24;
  return std::max(prefix, widestPrefix);
}

// The part of a network sweepCandidates covers: its first address and its
// size, and the network's own address and broadcast address, which are no
// host's (outside the part when the mask was cut).
struct span {
  std::uint32_t first;
  std::uint32_t size;
  std::uint32_t network, broadcast;
};
std::optional<span> spanOf(const lanNetwork& n) {
  auto host = ipv4(n.HostIP);
  if (!host) return std::nullopt;
  const int p = sweptPrefix(n.Prefix);
  const std::uint32_t size = std::uint32_t{1} << (32 - p);
  const int real = n.Prefix < 0 || n.Prefix > 30 ? 24 : n.Prefix;
  const std::uint32_t mask = real == 0 ? 0 : ~std::uint32_t{0} << (32 - real);
  return span{*host & ~(size - 1), size, *host & mask, (*host & mask) | ~mask};
}

}  // namespace

std::vector<std::string> sweepCandidates(const lanNetwork& network) {
  std::vector<std::string> out;
  auto s = spanOf(network);
  if (!s) return out;
  const std::uint32_t host = *ipv4(network.HostIP);
  const std::uint32_t last = s->first + s->size - 1;
  auto add = [&](std::uint32_t a) {
    if (a != s->network && a != s->broadcast && a != host) out.push_back(dotted(a));
  };
  // This computer's own /24 first (all of it that lies in the network): a
  // TV is most often there, and a /24's sweep finds it as soon as before.
  const std::uint32_t ownFirst = std::max(host & 0xffffff00u, s->first);
  const std::uint32_t ownLast = std::min((host & 0xffffff00u) + 255, last);
  for (std::uint32_t a = ownFirst; a <= ownLast; ++a) add(a);
  for (std::uint32_t a = s->first; a <= last; ++a)
    if (a < ownFirst || a > ownLast) add(a);
  return out;
}

bool onNetwork(const lanNetwork& network, const std::string& address) {
  auto s = spanOf(network);
  auto a = ipv4(address);
  return s && a && *a - s->first < s->size;
}

bool shouldAcceptSDB(const tvInfo& tv, const std::string& hostIP) {
  const std::string& seenAs = tv.HostIP.empty() ? hostIP : tv.HostIP;
  return tv.DeveloperMode == true && !seenAs.empty() && tv.DeveloperIP == seenAs;
}

std::vector<lanNetwork> sweptNetworks(const std::vector<lanNetwork>& networks) {
  std::vector<lanNetwork> out;
  for (const lanNetwork& n : networks) {
    if (!spanOf(n) || out.size() == maxNetworks) continue;
    auto s = *spanOf(n);
    bool seen = false;
    for (const lanNetwork& o : out) {
      auto t = *spanOf(o);
      seen = seen || (s.first < t.first + t.size && t.first < s.first + s.size);
    }
    if (!seen) out.push_back(n);
  }
  return out;
}

namespace {

// The block is judged network by network: a system that keeps the program
// off the local network refuses every one of them, while a second network
// of silent hosts would dilute one tally for all.
// With `answered`, the addresses per network that accepted the sweep's
// connect or refused it.
scanOutcome checkedScan(const std::vector<lanNetwork>& nets, const sdbLimits& limits,
                        std::vector<std::vector<std::string>>* answered = nullptr) {
  scanOutcome out;
  std::vector<std::vector<std::string>> groups;
  for (const lanNetwork& n : nets) groups.push_back(sweepCandidates(n));
  std::vector<blockTally> tallies;
  auto hits = sweepGroups(groups, sdbPort, limits.sweep, &tallies, answered);
  if (answered) {
    for (std::size_t g = 0; g < hits.size(); ++g)
      (*answered)[g].insert((*answered)[g].end(), hits[g].begin(), hits[g].end());
  }
  for (const blockTally& t : tallies) out.addressesAnswered += t.answered;
  for (const auto& network : hits)
    for (const std::string& hit : network)
      if (auto tv = probeTV(hit, sdbPort, limits)) out.tvs.push_back(std::move(*tv));
  out.localNetworkBlocked = out.tvs.empty() && std::ranges::any_of(tallies, [](const blockTally& t) {
    return t.looksBlocked() && stillBlocked(t);
  });
  return out;
}

bool gaveDUID(const discoveredTV& tv) { return !tv.DUID.empty(); }

// This computer's address among nets on the network of `address`.
std::string hostOn(const std::vector<lanNetwork>& nets, const std::string& address) {
  for (const lanNetwork& n : nets)
    if (onNetwork(n, address)) return n.HostIP;
  return "";
}

// Which addresses of a network are asked on their info endpoint: all of
// this computer's own /24, and in the rest of a wider network those that
// answered the SDB sweep (refused it, or accepted and failed the probe: a
// device is there). Asking every address of a /22 twice would double a
// search that finds nothing; a TV refuses SDB when Developer Mode is off,
// and answers the sweep when it is on.
std::vector<std::string> infoCandidates(const lanNetwork& n, const std::vector<std::string>& answered,
                                        const scanOutcome& out) {
  std::vector<std::string> ask;
  for (std::string& c : sweepCandidates(n)) {
    if (std::ranges::any_of(out.tvs, [&](const discoveredTV& tv) { return tv.IP == c; })) continue;
    if (sameSubnet(n.HostIP, c) || std::ranges::find(answered, c) != answered.end()) ask.push_back(std::move(c));
  }
  return ask;
}

// The TVs whose info says they should accept SDB are dialled again, all at
// once: each is probed straight away (one dial with the probe's connect
// timeout, so a lost packet costs no more than the TCP retransmission), and
// a TV that answers moves to out.tvs. They are few (one household's TVs),
// never more than the sweep's connects in flight.
void redialRefusing(scanOutcome& out, const std::vector<lanNetwork>& nets, const sdbLimits& limits) {
  std::vector<std::string> again;
  for (const tvInfo& tv : out.tvsWithoutSDB)
    if (again.size() < limits.sweep.inFlight && shouldAcceptSDB(tv, hostOn(nets, tv.IP))) again.push_back(tv.IP);
  if (again.empty()) return;
  sdbLimits redial = limits;
  redial.probeConnect = limits.redialConnect;
  std::vector<std::optional<discoveredTV>> answered(again.size());
  std::vector<std::thread> probes;
  probes.reserve(again.size());
  for (std::size_t i = 0; i < again.size(); ++i) {
    try {
      probes.emplace_back([&, i] { answered[i] = probeTV(again[i], sdbPort, redial); });
    } catch (const std::system_error&) {
      // No thread to be had: this one is probed here, after the others.
      answered[i] = probeTV(again[i], sdbPort, redial);
    }
  }
  for (std::thread& t : probes) t.join();
  for (std::size_t i = 0; i < again.size(); ++i) {
    if (!answered[i]) continue;
    note("TV at " + again[i] + " missed the sweep and answered SDB when dialled again");
    // Its info answer names it already: it need not be asked again.
    for (const tvInfo& t : out.tvsWithoutSDB)
      if (t.IP == again[i]) answered[i]->Name = t.Name;
    out.tvs.push_back(std::move(*answered[i]));
    std::erase_if(out.tvsWithoutSDB, [&](const tvInfo& t) { return t.IP == again[i]; });
  }
  // As after any search that found a TV: the others' info is not asked for.
  if (std::ranges::any_of(out.tvs, gaveDUID)) out.tvsWithoutSDB.clear();
}

}  // namespace

void nameTVs(std::vector<discoveredTV>& tvs, std::uint16_t port, const sweepLimits& limits) {
  std::vector<std::string> ask;
  for (const discoveredTV& tv : tvs)
    if (gaveDUID(tv) && tv.Name.empty()) ask.push_back(tv.IP);
  if (ask.empty()) return;
  for (const tvInfo& info : askTVs(ask, port, limits)) {
    for (discoveredTV& tv : tvs)
      if (tv.IP == info.IP && gaveDUID(tv) && tv.Name.empty()) tv.Name = info.Name;
  }
}

void nameTVs(std::vector<discoveredTV>& tvs) { nameTVs(tvs, infoPort, sweepLimits{}); }

scanOutcome scanLANs(const std::vector<lanNetwork>& networks, const sdbLimits& limits, std::uint16_t port) {
  const std::vector<lanNetwork> nets = sweptNetworks(networks);
  std::vector<std::vector<std::string>> answered;
  scanOutcome out = checkedScan(nets, limits, &answered);
  const bool found = std::ranges::any_of(out.tvs, gaveDUID);
  // Only when no TV gave its DUID: then the TVs' own info says why. A TV
  // that answered on SDB is not asked: SDB is open there, whatever its info
  // says.
  if (!found && !out.localNetworkBlocked) {
    std::vector<std::vector<std::string>> ask;
    for (std::size_t i = 0; i < nets.size(); ++i) ask.push_back(infoCandidates(nets[i], answered[i], out));
    for (auto& network : askTVGroups(ask, port, limits.sweep))
      for (tvInfo& tv : network) out.tvsWithoutSDB.push_back(std::move(tv));
    redialRefusing(out, nets, limits);
  }
  // Several TVs may be ready (one found only when dialled again too): the
  // user picks one by the name it gives.
  if (std::ranges::any_of(out.tvs, gaveDUID)) nameTVs(out.tvs, port, limits.sweep);
  if (auto tv = std::ranges::find_if(out.tvs, gaveDUID); tv != out.tvs.end()) {
    out.hostIP = hostOn(nets, tv->IP);
  } else if (!out.tvsWithoutSDB.empty()) {
    const tvInfo& first = out.tvsWithoutSDB.front();
    out.hostIP = first.HostIP.empty() ? hostOn(nets, first.IP) : first.HostIP;
  } else if (!out.tvs.empty()) {
    out.hostIP = hostOn(nets, out.tvs.front().IP);
  }
  return out;
}

scanOutcome scanLANs(const std::vector<lanNetwork>& networks) { return scanLANs(networks, sdbLimits{}, infoPort); }

scanOutcome scanNetworks(const std::vector<std::string>& hostIPs, const sdbLimits& limits, std::uint16_t port) {
  std::vector<lanNetwork> nets;
  for (const std::string& ip : hostIPs) nets.push_back({ip, 24});
  return scanLANs(nets, limits, port);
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
  if (d.info && shouldAcceptSDB(*d.info, "")) {
    // One more dial with a probe's connect timeout before the TV is said to
    // refuse: a lost packet on Wi-Fi costs one dial.
    sdbLimits again;
    again.directConnect = again.redialConnect;
    auto tv = connectAndReadDUID(address, sdbPort, again);
    if (tv || !tv.error().starts_with("dial tcp ")) {
      d.secondTry = std::move(tv);
      d.info.reset();
    }
  }
  return d;
}

connectDiagnosis diagnoseConnect(const std::string& address, const std::string& error) {
  return diagnoseConnect(address, error, infoPort);
}

std::vector<discoveredTV> scanSubnet(const std::string& hostIP, const sdbLimits& limits) {
  if (hostIP.empty()) return {};
  return checkedScan(sweptNetworks({{hostIP, 24}}), limits).tvs;
}

std::vector<discoveredTV> scanSubnet(const std::string& hostIP) { return scanSubnet(hostIP, sdbLimits{}); }

}  // namespace dorvel::sdb
