// Placeholder until the sign-in listener lands.
#include "oauth/listener.h"

namespace dorvel::oauth {

std::expected<samsungAuth, std::string> waitForSamsungAuth(context&) {
  return std::unexpected(std::string("not implemented"));
}

}  // namespace dorvel::oauth
