#include "testing/tvsim/options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

namespace tvsim {
namespace {

[[noreturn]] void usage(const std::string& why) {
  fprintf(stderr,
          "tvsim: %s\n"
          "usage: tvsim --listen HOST:PORT [--log FILE] [--store DIR] [--discard] [--banner TEXT]\n"
          "  [--max-data N] [--cap-prefix HEX] [--capabilities TEXT] [--toolpath TEXT]\n"
          "  [--duid TEXT] [--gadget TEXT] [--install ok|fail|fail-first]\n"
          "  [--install-out TEXT] [--install-fail-out TEXT]\n"
          "  [--sync-verdict okay|short|clse|fail-bare|fail:REASON] [--sync-fail-early REASON]\n"
          "  [--junk N] [--zero-check] [--legacy-cnxn] [--locked]\n"
          "  [--install-fails '<-N>'|[116]|[118]|[118012]|empty|cut|-11|-12 [--install-fails-times N]]\n"
          "  [--uninstall package|app|ignore] [--launch ok|fail]\n"
          "  [--fault NAME] [--fault-count N] [--verify --ca FILE...] [--tv-clock TIME] [--device-duid TEXT]\n"
          "  [--delay STAGE:MS]... [--ack-delay MS] [--slow-accept MS] [--ignore-open SERVICE]...\n"
          "  [--info HOST:PORT [--no-sdb] [--dev-mode 0|1] [--dev-ip IP] [--tv-name TEXT] [--model TEXT]\n"
          "   [--info-fault stall|endless|flood|malformed|no-device]\n"
          "   [--dev-mode-json JSON] [--tv-name-json TEXT] [--type TEXT] [--info-delay MS] [--power-state TEXT]]\n"
          "Texts take \\n \\r \\t \\0 \\\\ \\xHH; \\p starts a new WRTE.\n",
          why.c_str());
  exit(2);
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

const pieces defaultInstallOK = {
    "app_id[DorvelSgTV.DorvelSamsung] install start\n",
    "installing[5]\n",
    "installing[2",  // a marker split over two packets, as TVs do
    "7]\nkey[install_percent] val[62]\n",
    "installing[100]\n",
    "spend time for pkgcmd is [2031]ms\n",
    "install completed\n",
    "cmd_ret:0\n",
};

const pieces defaultInstallFailed = {
    "app_id[DorvelSgTV.DorvelSamsung] install start\n",
    "installing[5]\n",
    "install failed[118, -11], reason: Author certificate not match :\n",
    "cmd_ret:0\n",
};

}  // namespace

pieces decodePieces(const std::string& t) {
  pieces out(1);
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] != '\\' || i + 1 == t.size()) {
      out.back().push_back(t[i]);
      continue;
    }
    char e = t[++i];
    switch (e) {
      case 'n': out.back().push_back('\n'); break;
      case 'r': out.back().push_back('\r'); break;
      case 't': out.back().push_back('\t'); break;
      case '0': out.back().push_back('\0'); break;
      case '\\': out.back().push_back('\\'); break;
      case 'p': out.emplace_back(); break;
      case 'x':
        if (i + 2 < t.size() && hexDigit(t[i + 1]) >= 0 && hexDigit(t[i + 2]) >= 0) {
          out.back().push_back(static_cast<char>(hexDigit(t[i + 1]) * 16 + hexDigit(t[i + 2])));
          i += 2;
          break;
        }
        usage("bad \\x escape in " + t);
      default:
        usage(std::string("unknown escape \\") + e);
    }
  }
  // An empty text is an answer without any WRTE.
  if (out.size() == 1 && out[0].empty()) out.clear();
  return out;
}

std::string decodeText(const std::string& t) {
  std::string s;
  for (const auto& p : decodePieces(t)) s += p;
  return s;
}

options parseOptions(int argc, char** argv) {
  options o;
  o.installOK = defaultInstallOK;
  o.installFailed = defaultInstallFailed;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    std::string v;
    bool hasValue = false;
    if (auto eq = a.find('='); eq != std::string::npos && a.starts_with("--")) {
      v = a.substr(eq + 1);
      a = a.substr(0, eq);
      hasValue = true;
    }
    auto value = [&]() -> std::string {
      if (hasValue) return v;
      if (i + 1 >= argc) usage("missing value for " + a);
      return argv[++i];
    };
    if (a == "--listen") o.listen = value();
    else if (a == "--log") o.logPath = value();
    else if (a == "--store") o.storeDir = value();
    else if (a == "--discard") o.discard = true;
    else if (a == "--banner") o.banner = decodeText(value());
    else if (a == "--legacy-cnxn") {
      o.version = 0x01000000;
      o.maxData = 262144;
      o.banner = "device::UE55TU8000";
    } else if (a == "--locked") o.locked = true;
    else if (a == "--install-fails") o.installFails = value();
    else if (a == "--install-fails-times") o.installFailsTimes = std::stoi(value());
    else if (a == "--uninstall") o.uninstallBy = value();
    else if (a == "--launch") o.launch = value();
    else if (a == "--sync-fail-early") o.syncFailEarly = decodeText(value());
    else if (a == "--max-data") o.maxData = static_cast<std::uint32_t>(std::stoul(value()));
    else if (a == "--cap-prefix") {
      std::string h = value();
      if (h.size() % 2) usage("odd hex in --cap-prefix");
      o.capPrefix.clear();
      for (std::size_t k = 0; k < h.size(); k += 2) {
        int hi = hexDigit(h[k]), lo = hexDigit(h[k + 1]);
        if (hi < 0 || lo < 0) usage("bad hex in --cap-prefix");
        o.capPrefix.push_back(static_cast<char>(hi * 16 + lo));
      }
    } else if (a == "--capabilities") o.capabilities = decodeText(value());
    else if (a == "--toolpath") o.toolPath = decodeText(value());
    else if (a == "--duid") o.duid = decodePieces(value());
    else if (a == "--gadget") o.gadget = decodePieces(value());
    else if (a == "--install") o.installMode = value();
    else if (a == "--install-out") o.installOK = decodePieces(value());
    else if (a == "--install-fail-out") o.installFailed = decodePieces(value());
    else if (a == "--sync-verdict") o.syncVerdict = value();
    else if (a == "--junk") o.junk = std::stoi(value());
    else if (a == "--zero-check") o.zeroCheck = true;
    else if (a == "--fault") o.fault = value();
    else if (a == "--fault-count") o.faultCount = std::stoi(value());
    else if (a == "--verify") o.verify = true;
    else if (a == "--ca") o.caFiles.push_back(value());
    else if (a == "--tv-clock") o.tvClock = value();
    else if (a == "--device-duid") o.deviceDUID = decodeText(value());
    else if (a == "--delay") {
      std::string d = value();
      auto colon = d.find(':');
      if (colon == std::string::npos) usage("--delay takes STAGE:MS");
      o.delays[d.substr(0, colon)] = std::stoi(d.substr(colon + 1));
    } else if (a == "--ack-delay") o.ackDelayMs = std::stoi(value());
    else if (a == "--slow-accept") o.slowAcceptMs = std::stoi(value());
    else if (a == "--ignore-open") o.ignoreOpen.push_back(value());
    else if (a == "--info") o.infoListen = value();
    else if (a == "--no-sdb") o.noSDB = true;
    else if (a == "--dev-mode") o.devMode = value();
    else if (a == "--dev-ip") o.devIP = value();
    else if (a == "--tv-name") o.tvName = decodeText(value());
    else if (a == "--model") o.modelName = decodeText(value());
    else if (a == "--info-fault") o.infoFault = value();
    else if (a == "--dev-mode-json") o.devModeJSON = value();
    else if (a == "--tv-name-json") o.tvNameJSON = value();
    else if (a == "--type") o.type = value();
    else if (a == "--info-delay") o.infoDelayMs = std::stoi(value());
    else if (a == "--power-state") o.powerState = value();
    else usage("unknown option " + a);
  }
  if (o.listen.empty() && !o.noSDB) usage("--listen is required");
  if (o.noSDB && o.infoListen.empty()) usage("--no-sdb needs --info");
  if (!o.infoFault.empty() && o.infoFault != "stall" && o.infoFault != "endless" && o.infoFault != "flood" &&
      o.infoFault != "malformed" && o.infoFault != "no-device")
    usage("bad --info-fault " + o.infoFault);
  if (o.installMode != "ok" && o.installMode != "fail" && o.installMode != "fail-first")
    usage("bad --install " + o.installMode);
  if (o.verify && o.caFiles.empty()) usage("--verify needs --ca");
  static const std::set<std::string> failures = {"<-1>", "<-3>", "<-4>", "<-5>", "<-7>",   "<-9>", "[116]",
                                                  "[118]", "[118012]", "empty", "cut", "-11", "-12"};
  if (!o.installFails.empty() && !failures.contains(o.installFails)) usage("bad --install-fails " + o.installFails);
  if (o.uninstallBy != "package" && o.uninstallBy != "app" && o.uninstallBy != "ignore")
    usage("bad --uninstall " + o.uninstallBy);
  if (o.launch != "ok" && o.launch != "fail") usage("bad --launch " + o.launch);
  if (o.locked) {
    if (o.banner.ends_with("::0")) o.banner.back() = '1';
    else if (!o.banner.ends_with("::1")) o.banner += "::1";
  }
  for (const auto& [stage, ms] : o.delays) {
    if (stage != "cnxn" && stage != "capability" && stage != "duid" && stage != "push" &&
        stage != "install" && stage != "launch")
      usage("unknown --delay stage " + stage);
    if (ms < 0) usage("negative --delay");
  }
  return o;
}

}  // namespace tvsim
