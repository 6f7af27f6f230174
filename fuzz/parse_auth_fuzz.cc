// The sign-in redirect as the browser brings it back: any query, form body
// or JSON text, attacker-chosen.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "oauth/auth.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto auth = dorvel::oauth::parseAuth(text)) {
    // Credentials are made only from a non-empty token and user id.
    if (auth->AccessToken.empty() || auth->UserID.empty()) std::abort();
  }
  (void)dorvel::oauth::extractParam(text, "access_token");
  return 0;
}
