// The command endpoints: the gate and the two short commands.

#include "main/app.h"
#include "main/body.h"
#include "sdb/discovery.h"
#include "sdb/netblock.h"
#include "text/space.h"

namespace dorvel {

namespace {

constexpr std::size_t commandBodyLimit = 4096;

bool sameToken(std::string_view got, std::string_view want) {
  if (got.size() != want.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < got.size(); ++i) {
    diff |= static_cast<unsigned char>(got[i]) ^ static_cast<unsigned char>(want[i]);
  }
  return diff == 0;
}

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
    // Queued before the answer, so its first events may beat the 204.
    if (!dispatch(cmd, how, decodeBody(body))) return net::writeError(w, 503, "busy");
    w.writeHead(204);
  };
}

bool app::dispatch(const command& cmd, lane how, stringMap m) {
  if (how == lane::connect) return connectWorkers.post([cmd, m = std::move(m)] { cmd(m); });
  if (how == lane::general) return commandWorkers.post([cmd, m = std::move(m)] { cmd(m); });
  {
    std::lock_guard lock(mu);
    // A sweep already asked for answers this request too.
    if (scanning) return true;
    scanning = true;
  }
  auto sweep = [this, cmd, m = std::move(m)] {
    struct done {
      app& a;
      ~done() {
        std::lock_guard lock(a.mu);
        a.scanning = false;
      }
    } last{*this};
    cmd(m);
  };
  if (commandWorkers.post(std::move(sweep))) return true;
  std::lock_guard lock(mu);
  scanning = false;
  return false;
}

// "localNetworkBlocked" is only ever added, and only when the system keeps
// the program off the local network, so other results keep their bytes.
void app::handleScan(const stringMap&) {
  auto scan = sdb::scanSubnetChecked(hostIP);
  payload p{{"localIp", hostIP}, {"tvs", std::move(scan.tvs)}};
  if (scan.localNetworkBlocked) p.emplace("localNetworkBlocked", true);
  // Only added when a TV answered on its info endpoint, likewise.
  if (!scan.tvsWithoutSDB.empty()) p.emplace("tvsWithoutSDB", std::move(scan.tvsWithoutSDB));
  emit("scanResult", std::move(p));
}

void app::handleConnect(const stringMap& m) {
  std::string ip(text::trimSpace(get(m, "ip")));
  const auto start = sdb::clock::now();
  auto tv = sdb::connectAndReadDUID(ip);
  if (tv) {
    emit("tvConnected", {{"ok", true}, {"ip", tv->IP}, {"banner", tv->Banner}, {"duid", tv->DUID}});
    return;
  }
  payload p{{"ok", false}, {"ip", ip}, {"error", tv.error()}};
  if (sdb::dialLooksBlocked(hostIP, ip, tv.error(), sdb::clock::now() - start) && sdb::refusedAgainAtOnce(ip))
    p.emplace("localNetworkBlocked", true);
  else if (auto info = sdb::askTV(ip))
    p.emplace("tvWithoutSDB", std::move(*info));
  emit("tvConnected", std::move(p));
}

}  // namespace dorvel
