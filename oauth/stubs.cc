// Placeholder until the sign-in unit lands.
#include "oauth/listener.h"

namespace dorvel::oauth {

std::optional<samsungAuth> parseAuth(std::string_view) { return std::nullopt; }

std::expected<samsungAuth, std::string> waitForSamsungAuth(context&) {
  return std::unexpected(std::string("not implemented"));
}

}  // namespace dorvel::oauth
