#include "sdb/install.h"

#include <algorithm>
#include <chrono>
#include <climits>

#include "sdb/duid.h"
#include "sdb/install_steps.h"
#include "sdb/packet.h"
#include "sdb/sync.h"
#include "sdb/text.h"
#include "text/escape.h"

namespace dorvel::sdb {
namespace {

// Bounds for the size the TV announces: 0 becomes 4096, 65536 stays, 1048576 becomes 262144.
constexpr std::uint32_t minChunk = 4096;
constexpr std::uint32_t maxChunk = 262144;

// The second install and the second uninstall have ids of their own, so no id is used twice on a
// connection.
constexpr std::uint32_t capabilityStream = 5;
constexpr std::uint32_t pushStream = 10;
constexpr std::uint32_t installStream = 20;
constexpr std::uint32_t uninstallStream = 21;
constexpr std::uint32_t reinstallStream = 22;
constexpr std::uint32_t uninstallAppStream = 23;
constexpr std::uint32_t launchStream = 30;

constexpr std::string_view defaultToolPath = "/home/owner/share/tmp/sdk_tools";
constexpr std::string_view packageName = "DorvelSamsung.wgt";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Matches "<prefix>[" digits "]" at s[i...]; on success sets the digits and
// the end of the match.
bool bracketedNumber(std::string_view s, std::size_t i, std::string_view prefix,
                     std::string_view& digits, std::size_t& end) {
  // i may equal s.size(), where substr gives an empty view; a larger i would throw.
  if (s.substr(i, prefix.size()) != prefix) return false;
  std::size_t j = i + prefix.size();
  std::size_t start = j;
  while (j < s.size() && isDigit(s[j])) ++j;
  // At least one digit and the closing bracket must be there, so a marker cut off at the end of
  // the output, as in "installing[2", does not count yet.
  if (j == start || j >= s.size() || s[j] != ']') return false;
  digits = s.substr(start, j - start);
  end = j + 1;
  return true;
}

// The same as the pattern installing\[(\d+)\]|key\[install_percent\]\s*val\[(\d+)\]
// at position i.
bool markerAt(std::string_view s, std::size_t i, std::string_view& digits, std::size_t& end) {
  if (bracketedNumber(s, i, "installing[", digits, end)) return true;
  constexpr std::string_view key = "key[install_percent]";
  if (s.substr(i, key.size()) != key) return false;
  std::size_t j = i + key.size();
  // Vertical tab is not in the set, so it breaks a match.
  while (j < s.size() && (s[j] == ' ' || s[j] == '\t' || s[j] == '\n' || s[j] == '\f' || s[j] == '\r'))
    ++j;
  return bracketedNumber(s, j, "val[", digits, end);
}

// Only s is folded, and only A to Z; word must already be lower case.
bool containsFolded(std::string_view s, std::string_view word) {
  std::string lower(s);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower.find(word) != std::string::npos;
}

// Removes the installed copy: by package id, as TVs take it; by app id too
// when the first answer does not say it worked (some TVs ignore one form).
void uninstall(connection& c, const logFunc& log) {
  // Nothing is returned to the caller: the second install shows whether the uninstall helped.
  streamResult byPackage = runShell(c, uninstallStream, uninstallCommand(packageID));
  if (log)
    log("uninstall " + std::string(packageID) + " answered: " + oneLine(byPackage.output) +
        (byPackage.ok() ? "" : " (" + byPackage.error + ")"));
  if (byPackage.output.find("uninstall completed") != std::string::npos) return;
  streamResult byApp = runShell(c, uninstallAppStream, uninstallCommand(appID));
  if (log)
    log("uninstall " + std::string(appID) + " answered: " + oneLine(byApp.output) +
        (byApp.ok() ? "" : " (" + byApp.error + ")"));
}

}  // namespace

std::string oneLine(std::string_view s) {
  std::string clean;
  for (char c : removeZeros(s))
    if (c != '\r') clean.push_back(c);
  return text::escapeControls(trimSpace(clean));
}

std::expected<void, std::string> checkPackage(std::string_view package) {
  if (package.empty()) return std::unexpected(std::string(emptyPackageMessage));
  // The end-of-central-directory record: 22 bytes and a comment of at most
  // 65535 bytes, at the very end.
  constexpr std::string_view localHeader{"PK\x03\x04", 4}, endRecord{"PK\x05\x06", 4};
  const std::size_t tail = std::min<std::size_t>(package.size(), 22 + 65535);
  if (!package.starts_with(localHeader) || package.size() < 22 + 30 ||
      package.substr(package.size() - tail).rfind(endRecord) == std::string_view::npos)
    return std::unexpected(std::string(notAPackageMessage));
  return {};
}

std::string remoteWgtPath(const capabilityMap& caps) {
  std::string dir;
  if (auto it = caps.find("sdk_toolpath"); it != caps.end()) dir = it->second;
  // The empty test must come first: front() needs a character, and so does back() on the next
  // line.
  if (dir.empty() || dir.front() != '/') dir = defaultToolPath;
  // "/" becomes empty here, which gives "/tmp/DorvelSamsung.wgt".
  if (dir.back() == '/') dir.pop_back();
  return dir + "/tmp/" + std::string(packageName);
}

std::string installCommand(std::string_view remotePath) {
  return "0 vd_appinstall " + std::string(appID) + " " + std::string(remotePath);
}
std::string uninstallCommand(std::string_view id) { return "0 vd_appuninstall " + std::string(id); }
std::string launchCommand() { return "0 was_execute " + std::string(appID); }

// Walks the output once, jumping past a match and moving one character on after a miss, so
// "installing[installing[12]" still yields 12.
std::optional<installMarker> lastInstallMarker(std::string_view output) {
  std::string_view last;
  for (std::size_t i = 0; i < output.size();) {
    std::string_view digits;
    std::size_t end = 0;
    if (markerAt(output, i, digits, end)) {
      last = digits;
      i = end;
    } else {
      ++i;
    }
  }
  if (last.empty()) return std::nullopt;
  // The number must fit an int (the percent type); larger ones are ignored.
  long long n = 0;
  // n is checked after each digit, so it cannot overflow long long however many digits there are.
  // An oversized last marker yields nothing, even after an earlier one that fits.
  for (char c : last) {
    n = n * 10 + (c - '0');
    if (n > INT_MAX) return std::nullopt;
  }
  // The division drops the fraction: 40 gives 720 / 100 = 7, so 82. 100 gives 93, just below the
  // launch stage's 95.
  return installMarker{std::string(last), 75 + static_cast<int>(n * 18 / 100)};
}

streamResult runInstall(connection& c, std::uint32_t localID, std::string_view command,
                        const progressFunc& progress) {
  std::string service = "shell:";
  service.append(command);
  onDataFunc onData;
  if (progress) {
    onData = [&progress](std::string_view soFar) {
      // soFar starts at the beginning of the output, so a marker split over two packets is found
      // once complete, and a packet without a new marker repeats the last percent.
      if (auto m = lastInstallMarker(soFar))
        progress("install", m->percent, "TV paket kurulumu: %" + m->digits);
    };
  }
  return runService(c, localID, service, onData);
}

bool isInstallOK(std::string_view output) {
  return output.find("install completed") != std::string_view::npos ||
         output.find("val[ok]") != std::string_view::npos ||
         output.find("end[ok]") != std::string_view::npos;
}

// An empty answer on a stream that ended well counts as started.
bool launchFailed(const streamResult& launch) {
  return !launch.ok() || containsFolded(launch.output, "fail") || containsFolded(launch.output, "error");
}

std::string installFailureText(std::string_view output) {
  std::string clean;
  for (char ch : removeZeros(output))
    if (ch != '\r') clean.push_back(ch);
  return "TV kurulumu başarısız oldu:\n" + std::string(trimSpace(clean));
}

std::expected<installDone, installFailure> pushInstallAndLaunch(const std::string& address,
                                                               std::uint16_t port,
                                                               std::string_view package,
                                                               const progressFunc& progressIn,
                                                               const sdbLimits& limits,
                                                               const logFunc& log, uninstallRule rule) {
  // The callback is required; an empty one must not turn into an exception.
  const progressFunc progress =
      progressIn ? progressIn : [](const std::string&, int, const std::string&) {};
  auto dialed = dialTV(address, limits.installConnect, port);
  if (!dialed) return std::unexpected(installFailure{dialed.error(), ""});
  connection& c = *dialed;
  const auto connected = clock::now();
  c.setDeadlineIn(limits.pushDeadline);
  progress("connect", 45, "Samsung TV ile SDB oturumu açılıyor...");

  auto reply = handshake(c);
  if (!reply) return std::unexpected(installFailure{reply.error(), ""});
  // A locked TV closes every stream: the push would fail without saying why.
  if (bannerSaysLocked(reply->payload))
    return std::unexpected(installFailure{std::string(lockedTVMessage), "", installTrouble::screenLocked});
  const std::size_t chunk = std::clamp(reply->arg1, minChunk, maxChunk);

  const std::string remotePath = remoteWgtPath(readCapabilities(c, capabilityStream));
  progress("push", 52, "İmzalı Dorvel paketi TV'ye aktarılıyor...");
  const syncPace pace{limits.pushStall, connected + limits.pushCeiling};
  if (auto pushed = pushFileSync(c, pushStream, remotePath, package, chunk, progress, pace); !pushed) {
    installTrouble t = installTrouble::other;
    if (pushed.error().starts_with(pushRefusedPrefix)) {
      t = installTrouble::pushRefused;
    } else if (clock::now() >= pace.ceiling) {
      // Cut by the ceiling: pushing again would take as long once more.
      t = installTrouble::pushCeiling;
    }
    return std::unexpected(installFailure{pushed.error(), "", t});
  }

  progress("install", 75, "TV üzerinde Dorvel kuruluyor...");
  c.setDeadlineIn(limits.installDeadline);
  const std::string command = installCommand(remotePath);
  if (rule == uninstallRule::beforeInstall) {
    if (log) log("uninstalling the other copy, as the user agreed");
    progress("uninstall", 75, std::string(uninstallMessage));
    uninstall(c, log);
  }
  streamResult run = runInstall(c, rule == uninstallRule::beforeInstall ? reinstallStream : installStream, command,
                                progress);
  if (!run.ok()) return std::unexpected(installFailure{run.error, run.output});
  if (!isInstallOK(run.output) && rule == uninstallRule::onAnotherCopy &&
      classifyInstallOutput(run.output) == installTrouble::anotherCopy) {
    if (log) log("install failed: another author's copy is in the way; uninstalling it and installing again");
    progress("uninstall", 75, std::string(uninstallMessage));
    uninstall(c, log);
    run = runInstall(c, reinstallStream, command, progress);
    if (!run.ok()) return std::unexpected(installFailure{run.error, run.output});
  }
  if (!isInstallOK(run.output))
    return std::unexpected(
        installFailure{installFailureText(run.output), run.output, classifyInstallOutput(run.output)});

  progress("launch", 95, "Dorvel TV ekranında başlatılıyor...");
  c.setDeadlineIn(limits.launchDeadline);
  // The app is installed either way; the page tells how to open it by hand.
  const bool launched = !launchFailed(runShell(c, launchStream, launchCommand()));
  progress("done", 100, launched ? "Dorvel Samsung TV'ye kuruldu ve açıldı" : "Dorvel TV'nize kuruldu.");
  return installDone{run.output, launched};
}

std::expected<installDone, installFailure> pushInstallAndLaunch(const std::string& address,
                                                               std::string_view package,
                                                               const progressFunc& progress,
                                                               const logFunc& log, uninstallRule rule) {
  // The self-test takes any file: nothing but a package goes to the TV.
  if (auto ok = checkPackage(package); !ok)
    return std::unexpected(installFailure{ok.error(), "", installTrouble::badPackage});
  return pushInstallAndLaunch(address, sdbPort, package, progress, sdbLimits{}, log, rule);
}

}  // namespace dorvel::sdb
