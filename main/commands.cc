// The command endpoints: the gate and the two short commands.
#include <nlohmann/json.hpp>
#include <sstream>

#include "main/app.h"
#include "sdb/discovery.h"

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

// The string members of the first JSON value of `body`. Anything that does
// not decode (cut off, not an object, non-string members) is left out.
stringMap decodeBody(const std::string& body) {
  stringMap m;
  try {
    std::istringstream in(body);
    nlohmann::json j;
    in >> j;  // reads one value; what follows it is not examined
    if (!j.is_object()) return m;
    for (const auto& [k, v] : j.items()) {
      if (v.is_string()) m[k] = v.get<std::string>();
    }
  } catch (const nlohmann::json::exception&) {
  }
  return m;
}

std::string get(const stringMap& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? "" : it->second;
}

// Length of the white-space character at s[i], or 0.
std::size_t spaceAt(std::string_view s, std::size_t i) {
  static constexpr std::string_view multi[] = {
      "\u0085", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005",
      "\u2006", "\u2007", "\u2008", "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f",
      "\u3000"};
  char c = s[i];
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  for (auto m : multi) {
    if (s.substr(i).starts_with(m)) return m.size();
  }
  return 0;
}

}  // namespace

std::string trimSpace(std::string_view s) {
  std::size_t n;
  while (!s.empty() && (n = spaceAt(s, 0)) != 0) s.remove_prefix(n);
  for (;;) {
    bool cut = false;
    for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len) {
      std::size_t at = s.size() - len;
      if (spaceAt(s, at) == len) {
        s.remove_suffix(len);
        cut = true;
        break;
      }
    }
    if (!cut) break;
  }
  return std::string(s);
}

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

void app::handleScan(const stringMap&) {
  auto tvs = sdb::scanSubnet(hostIP);
  emit("scanResult", {{"localIp", hostIP}, {"tvs", std::move(tvs)}});
}

void app::handleConnect(const stringMap& m) {
  std::string ip = trimSpace(get(m, "ip"));
  auto tv = sdb::connectAndReadDUID(ip);
  if (tv) {
    emit("tvConnected", {{"ok", true}, {"ip", tv->IP}, {"banner", tv->Banner}, {"duid", tv->DUID}});
  } else {
    emit("tvConnected", {{"ok", false}, {"ip", ip}, {"error", tv.error()}});
  }
}

}  // namespace dorvel
