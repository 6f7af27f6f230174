// The pieces of pushInstallAndLaunch, exposed for tests and the self-test.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "sdb/capabilities.h"
#include "sdb/connection.h"
#include "sdb/install.h"
#include "sdb/limits.h"
#include "sdb/progress.h"
#include "sdb/stream.h"

namespace dorvel::sdb {

inline constexpr std::string_view appID = "DorvelSgTV.DorvelSamsung";

// Where the package goes on the TV: <sdk_toolpath>/tmp/DorvelSamsung.wgt,
// with /home/owner/share/tmp/sdk_tools when the TV names no absolute path.
std::string remoteWgtPath(const capabilityMap& caps);

inline constexpr std::string_view packageID = "DorvelSgTV";

// The shell commands run on the TV. TVs uninstall by package id; the app id
// is the fallback for those that do not.
std::string installCommand(std::string_view remotePath);
std::string uninstallCommand(std::string_view id);
std::string launchCommand();

// The progress message before an uninstall: it deletes the app's data.
inline constexpr std::string_view uninstallMessage =
    "Eski Dorvel kaldırılıyor; TV'deki Dorvel ayarları silinecek.";

// Packages refused before the push (checkPackage).
inline constexpr std::string_view emptyPackageMessage = "Kurulacak paket boş; TV'ye gönderilmedi.";
inline constexpr std::string_view notAPackageMessage =
    "Kurulacak dosya bir uygulama paketi (ZIP arşivi) değil; TV'ye gönderilmedi.";

// One install progress marker: its digits and the percent they stand for.
struct installMarker {
  std::string digits;
  int percent;
};
// The last "installing[N]" or "key[install_percent] val[N]" in the output,
// if any whose N fits an int; percent = 75 + N*18/100, without upper bound.
std::optional<installMarker> lastInstallMarker(std::string_view output);

// Runs an install command over the shell service on localID, reporting
// "install" progress from the markers seen in the whole output so far after
// each WRTE. The output read so far comes back with an error.
streamResult runInstall(connection& c, std::uint32_t localID, std::string_view command,
                        const progressFunc& progress);

// True when the install output holds "install completed", "val[ok]" or "end[ok]".
bool isInstallOK(std::string_view output);

// True when the launch stream failed or its output speaks of a failure
// ("fail" or "error" in any case).
bool launchFailed(const streamResult& launch);

// The failure text shown to the user: "TV kurulumu başarısız oldu:\n" and the
// output without zero bytes or carriage returns (the TV's pseudo-terminal
// ends lines in CR LF), trimmed.
std::string installFailureText(std::string_view output);

// pushInstallAndLaunch against another port (tests run simulated TVs on
// ephemeral ports) and with other limits; the package goes as it is.
std::expected<installDone, installFailure> pushInstallAndLaunch(const std::string& address,
                                                               std::uint16_t port,
                                                               std::string_view package,
                                                               const progressFunc& progress,
                                                               const sdbLimits& limits = {},
                                                               const logFunc& log = {},
                                                               uninstallRule rule = uninstallRule::never);

// An answer of the TV on one log line: zero bytes and carriage returns
// dropped, trimmed, control characters escaped.
std::string oneLine(std::string_view s);

}  // namespace dorvel::sdb
