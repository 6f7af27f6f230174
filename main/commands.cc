// The command endpoints: the gate and the two short commands.

#include <algorithm>
#include <utility>

#include "main/app.h"
#include "main/body.h"
#include "main/log.h"
#include "main/netmask.h"
#include "main/token.h"
#include "main/typedip.h"
#include "sdb/discovery.h"
#include "sdb/netblock.h"
#include "text/space.h"

namespace dorvel {

namespace {

constexpr std::size_t commandBodyLimit = 4096;

std::string get(const stringMap& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? "" : it->second;
}

}  // namespace

net::httpServer::handler app::guard(command cmd, lane how) {
  return [this, cmd = std::move(cmd), how](const net::httpRequest& req, net::responseWriter& w) {
    auto tok = req.header("X-Dorvel-Token");
    if (req.method != "POST" || !tok || !sameToken(*tok, token)) {
      net::writeError(w, 403, "forbidden");
      return;
    }
    std::string body = req.body.substr(0, commandBodyLimit);
    auto m = decodeBody(body);
    m.erase(senderKey);
    if (auto page = req.header("X-Dorvel-Page")) m[senderKey] = *page;
    // Queued before the answer, so its first events may beat the 204.
    if (!dispatch(cmd, how, m)) {
      commandNotRun(how, m);
      return net::writeError(w, 503, "busy");
    }
    w.writeHead(204);
  };
}

bool app::dispatch(const command& given, lane how, stringMap m) {
  // Whatever escapes a command still answers the page.
  command cmd = [this, given, how](const stringMap& args) {
    try {
      given(args);
    } catch (const std::exception& e) {
      logLine(std::string("command failed: ") + e.what());
      commandFailed(how, args);
    } catch (...) {
      logLine("command failed");
      commandFailed(how, args);
    }
  };
  if (how == lane::connect) {
    std::optional<stringMap> replaced;
    {
      std::lock_guard lock(mu);
      replaced = std::exchange(nextConnect, m);
    }
    // The task already queued runs this newer connect instead; the one it
    // replaces still answers its own page.
    if (replaced) {
      connectReplaced(*replaced, m);
      return true;
    }
    bool queued = connectWorkers.post([this, cmd] {
      stringMap args;
      {
        std::lock_guard lock(mu);
        if (!nextConnect) return;
        args = std::move(*nextConnect);
        nextConnect.reset();
      }
      cmd(args);
    });
    if (queued) return true;
    std::optional<stringMap> dropped;
    {
      std::lock_guard lock(mu);
      dropped = std::exchange(nextConnect, std::nullopt);
    }
    // A newer connect may have taken this one's place meanwhile (and
    // answered it): then that one is the connect left without a task.
    if (dropped && *dropped != m) {
      commandNotRun(how, *dropped);
      return true;
    }
    return false;
  }
  if (how == lane::general) return commandWorkers.post([cmd, m = std::move(m)] { cmd(m); });
  {
    std::lock_guard lock(mu);
    // A sweep already asked for answers this request too.
    if (scanning) return true;
    scanning = true;
  }
  // The sweep ends (the flag is lowered) just before its answer goes out,
  // in handleScan or in commandFailed.
  if (commandWorkers.post([cmd, m = std::move(m)] { cmd(m); })) return true;
  std::lock_guard lock(mu);
  scanning = false;
  return false;
}

std::string app::sender(const stringMap& m) { return get(m, senderKey); }

namespace {

// The event a page waits for after a command that did not come to its end.
std::pair<std::string, payload> unfinished(app::lane how, const stringMap& m, const std::string& hostIP) {
  switch (how) {
    case app::lane::scan:
      return {"scanResult", {{"localIp", hostIP}, {"tvs", std::vector<sdb::discoveredTV>{}}}};
    case app::lane::connect:
      return {"tvConnected", {{"ok", false},
                              {"ip", std::string(text::trimSpace(get(m, "ip")))},
                              {"error", "Bağlantı şu anda başlatılamadı; biraz sonra tekrar deneyin."}}};
    case app::lane::general:
      break;
  }
  return {"installError", {{"stage", "failed"}, {"message", "Kurulum şu anda başlatılamadı; biraz sonra tekrar deneyin."}}};
}

}  // namespace

void app::connectReplaced(const stringMap& old, const stringMap& newer) {
  std::string ip(text::trimSpace(get(old, "ip")));
  // The same page asking for the same address again waits for the newer
  // connect's answer, which is this one's too.
  if (sender(old) == sender(newer) && ip == text::trimSpace(get(newer, "ip"))) return;
  emitTo(sender(old), "tvConnected",
         {{"ok", false},
          {"ip", ip},
          {"error", "Bu bağlantı isteğinin yerini daha yeni bir istek aldı (başka bir sekmeden olabilir); biraz sonra tekrar deneyin."}});
}

void app::commandNotRun(lane how, const stringMap& m) {
  auto [name, p] = unfinished(how, m, addresses()->hostIP);
  emitTo(sender(m), name, std::move(p));
}

// A sweep's answer is also the answer of every scan that joined it, so the
// sweep is over before that answer goes out: a scan asked for from then on
// gets a sweep (and an answer) of its own instead of joining one that has
// already answered.
void app::endSweep() {
  std::lock_guard lock(mu);
  scanning = false;
}

void app::commandFailed(lane how, const stringMap& m) {
  if (how == lane::scan) endSweep();
  auto [name, p] = unfinished(how, m, addresses()->hostIP);
  emit(name, std::move(p));
}

// The TV compares its Host PC IP with the address it sees this computer by
// (HostIP); one of this computer's other addresses there is still wrong,
// but the page must not call it a stranger's.
tvinfo::tvInfo& app::markOwnAddress(tvinfo::tvInfo& tv, const localAddresses& own) const {
  const auto& ip = tv.DeveloperIP;
  auto ours = [&](const std::vector<std::string>& ips) { return std::ranges::find(ips, ip) != ips.end(); };
  tv.DeveloperIPOfThisComputer = !ip.empty() && ip != tv.HostIP && (ours(own.lanIPs()) || ours(own.all));
  return tv;
}

// "localNetworkBlocked" is only ever added, and only when the system keeps
// the program off the local network, so other results keep their bytes.
void app::handleScan(const stringMap&) {
  // Read again for every search: the computer may have joined the TV's
  // network since the page was opened.
  const auto own = readAddresses();
  std::vector<sdb::lanNetwork> networks;
  for (const localAddress& l : own->lans) networks.push_back({l.IP, l.prefix});
  auto scan = sdb::scanLANs(networks);
  for (tvinfo::tvInfo& tv : scan.tvsWithoutSDB) markOwnAddress(tv, *own);
  tvAnsweredOn(scan.hostIP);
  const bool found = std::ranges::any_of(scan.tvs, [](const sdb::discoveredTV& tv) { return !tv.DUID.empty(); });
  const bool anyAnswer = !scan.tvs.empty() || !scan.tvsWithoutSDB.empty() || scan.localNetworkBlocked;
  // The address on the network where a TV answered is the one to type on it.
  const std::string shown = scan.hostIP.empty() ? own->hostIP : scan.hostIP;
  payload p{{"localIp", shown}, {"tvs", std::move(scan.tvs)}};
  // The typed-address screen fills in the fixed part of the address by the
  // mask; only added for a mask other than 255.255.255.0, likewise.
  const localAddress* lan = own->lanOf(shown);
  const int prefix = lan && lan->IP == shown ? lan->prefix : interfacePrefix(shown);
  if (prefix != 24) p.emplace("localPrefix", static_cast<std::int64_t>(prefix));
  if (scan.localNetworkBlocked) p.emplace("localNetworkBlocked", true);
  // Only added when a TV answered on its info endpoint, likewise.
  if (!scan.tvsWithoutSDB.empty()) p.emplace("tvsWithoutSDB", std::move(scan.tvsWithoutSDB));
  // A VPN that takes the home network into its tunnel: nothing sent to the
  // network reaches it.
  if (!found && std::ranges::any_of(own->lans, [](const localAddress& l) { return !l.tunnel.empty(); }))
    p.emplace("vpnOnLAN", true);
  // One address answered the whole search, usually the router: a guest
  // network or the router's client isolation hides every other device.
  if (!anyAnswer && scan.addressesAnswered == 1)
    p.emplace("onlyRouterAnswered", true);
  endSweep();
  emit("scanResult", std::move(p));
}

namespace {

// The answer for a TV that gave its DUID. The found screen names it by what
// its info endpoint says: "name" only when it says one, so other answers
// keep their bytes.
payload connectedTV(const sdb::discoveredTV& tv, const std::optional<tvinfo::tvInfo>& info) {
  payload p{{"ok", true}, {"ip", tv.IP}, {"banner", tv.Banner}, {"duid", tv.DUID}};
  if (info && !info->Name.empty()) p.emplace("name", info->Name);
  return p;
}

}  // namespace

void app::handleConnect(const stringMap& m) {
  const std::string typed(text::trimSpace(get(m, "ip")));
  auto normal = normalizeTypedAddress(typed);
  if (!normal) {
    payload p{{"ok", false}, {"ip", typed}, {"error", typedRefusalMessage(normal.error(), typed)}};
    if (normal.error() == typedRefusal::ipv6) p.emplace("ipv6", true);
    emit("tvConnected", std::move(p));
    return;
  }
  const std::string& ip = *normal;
  const auto own = readAddresses();
  const auto start = sdb::clock::now();
  auto tv = sdb::connectAndReadDUID(ip);
  if (tv) return emit("tvConnected", connectedTV(*tv, sdb::askTV(ip)));
  payload p{{"ok", false}, {"ip", ip}, {"error", tv.error()}};
  if (sdb::dialLooksBlocked(own->hostIP, ip, tv.error(), sdb::clock::now() - start) && sdb::refusedAgainAtOnce(ip))
    p.emplace("localNetworkBlocked", true);
  else if (auto d = sdb::diagnoseConnect(ip, tv.error()); d.secondTry && *d.secondTry)
    return emit("tvConnected", connectedTV(**d.secondTry, d.info ? d.info : sdb::askTV(ip)));
  else if (d.secondTry)
    p["error"] = d.secondTry->error();
  else if (d.info)
    p.emplace("tvWithoutSDB", markOwnAddress(*d.info, *own));
  else if (d.noTVThere)
    p.emplace("noTVThere", true);
  if (!p.contains("tvWithoutSDB") && !tunnelTowards(ip).empty()) p.emplace("vpnOnLAN", true);
  emit("tvConnected", std::move(p));
}

}  // namespace dorvel
