#include "selftest/selftest.h"

#include <cstdio>
#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "main/assets.h"
#include "main/json.h"
#include "main/localip.h"
#include "main/netmask.h"
#include "oauth/auth.h"
#include "sdb/discovery.h"
#include "sdb/install.h"
#include "sdb/probe.h"
#include "selftest/files.h"
#include "selftest/load_key.h"
#include "signer/csr.h"
#include "signer/resign_wgt.h"

namespace dorvel::selftest {
namespace {

using args = std::vector<std::string>;

void out(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

int fail(std::string_view message) {
  std::fflush(stdout);
  std::string line = "error: " + std::string(message) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  return 1;
}

// Argument `i` (1 = right after the subcommand), or the error that names
// what is missing.
std::expected<std::string, std::string> arg(const args& a, std::size_t i, std::string_view what,
                                            std::string_view usage) {
  if (i < a.size()) return a[i];
  return std::unexpected("missing argument " + std::to_string(i) + " (" + std::string(what) + "); usage: " +
                         a[0] + " " + std::string(usage));
}

int csr(const args& a) {
  constexpr std::string_view usage = "KEYFILE EMAIL DUID";
  auto path = arg(a, 1, "key file", usage);
  if (!path) return fail(path.error());
  auto key = loadKey(*path);
  if (!key) return fail(key.error());
  auto email = arg(a, 2, "e-mail address", usage);
  if (!email) return fail(email.error());
  auto duid = arg(a, 3, "DUID", usage);
  if (!duid) return fail(duid.error());
  auto pem = signer::generateDistributorCSR(key->get(), *email, *duid);
  if (!pem) return fail(pem.error());
  out(*pem);
  return 0;
}

int auth(const args& a) {
  auto text = arg(a, 1, "redirect text", "TEXT");
  if (!text) return fail(text.error());
  out(jsonAuth(oauth::parseAuth(*text)) + "\n");
  return 0;
}

// Every network the wizard searches, as it searches them (side by side,
// by their masks), one line per network in the wizard's order.
int scan(const args&) {
  const std::string host = localIPv4();
  std::vector<std::string> ips = localIPv4s();
  std::erase(ips, host);
  if (!host.empty()) ips.insert(ips.begin(), host);
  std::vector<sdb::lanNetwork> nets = sdb::sweptNetworks(lanNetworks(ips));
  if (nets.empty()) {
    out("host " + host + " -> null\n");
    return 0;
  }
  auto found = sdb::scanLANs(nets);
  for (const sdb::lanNetwork& n : nets) {
    std::vector<sdb::discoveredTV> tvs;
    for (const sdb::discoveredTV& tv : found.tvs)
      if (sdb::onNetwork(n, tv.IP)) tvs.push_back(tv);
    out("host " + n.HostIP + " -> " + jsonTVs(tvs.empty() ? nullptr : &tvs) + "\n");
  }
  return 0;
}

int resign(const args& a) {
  constexpr std::string_view usage = "KEYFILE CERTFILE OUTFILE";
  auto keyPath = arg(a, 1, "key file", usage);
  if (!keyPath) return fail(keyPath.error());
  auto key = loadKey(*keyPath);
  if (!key) return fail(key.error());
  auto certPath = arg(a, 2, "distributor certificate file", usage);
  if (!certPath) return fail(certPath.error());
  auto cert = readFile(*certPath);
  if (!cert) return fail(cert.error());
  auto outPath = arg(a, 3, "output file", usage);
  if (!outPath) return fail(outPath.error());
  auto package = asset("assets/DorvelSamsung.wgt");
  auto ca = asset("assets/vd_tizen_dev_public2.crt");
  if (!package || !ca) return fail("the embedded package or CA certificate is missing from this build");
  auto signedPackage = signer::resignWGT(*package, *ca, key->get(), *cert);
  if (!signedPackage) return fail(signedPackage.error());
  auto written = writeFile(*outPath, *signedPackage);
  if (!written) return fail(written.error());
  return 0;
}

int install(const args& a) {
  constexpr std::string_view usage = "TV-ADDRESS PACKAGEFILE";
  auto pkgPath = arg(a, 2, "package file", usage);
  if (!pkgPath) return fail(pkgPath.error());
  auto package = readFile(*pkgPath);
  if (!package) return fail(package.error());
  auto address = arg(a, 1, "TV address", usage);
  if (!address) return fail(address.error());
  auto printer = [](const std::string& stage, int percent, const std::string& message) {
    char head[32];
    std::snprintf(head, sizeof head, "[%d%%] ", percent);
    out(head + stage + ": " + message + "\n");
  };
  // A developer's tool: where the TV names another author's copy, it is
  // uninstalled without asking, and every step of that is printed.
  auto said = [](const std::string& line) { out(line + "\n"); };
  auto result = sdb::pushInstallAndLaunch(*address, *package, printer, said, sdb::uninstallRule::onAnotherCopy);
  out("---- install log ----\n" + (result ? result->output : result.error().output) + "\n");
  if (!result) return fail(result.error().message);
  return 0;
}

}  // namespace

int selftest(const std::vector<std::string>& a) {
  static const std::map<std::string, std::function<int(const args&)>, std::less<>> subcommands = {
      {"-selftest-csr", csr},         {"-selftest-auth", auth},       {"-selftest-scan", scan},
      {"-selftest-resign", resign}, {"-selftest-install", install},
  };
  std::string name = a.empty() ? "" : a[0];
  auto it = subcommands.find(name);
  if (it == subcommands.end()) return fail("unknown selftest " + name);
  return it->second(a);
}

}  // namespace dorvel::selftest
