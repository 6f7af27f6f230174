// Placeholder until the SDB client lands.
#include "sdb/discovery.h"
#include "sdb/install.h"

namespace dorvel::sdb {

std::vector<discoveredTV> scanSubnet(const std::string&) { return {}; }

std::expected<discoveredTV, std::string> connectAndReadDUID(const std::string&) {
  return std::unexpected(std::string("not implemented"));
}

std::expected<std::string, installFailure> pushInstallAndLaunch(const std::string&, std::string_view,
                                                               const progressFunc&) {
  return std::unexpected(installFailure{"not implemented", ""});
}

}  // namespace dorvel::sdb
