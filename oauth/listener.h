// The loopback listener that waits for the Samsung sign-in redirect.
#pragma once

#include <expected>
#include <string>

#include "oauth/auth.h"
#include "oauth/context.h"

namespace dorvel::oauth {

// Listens on 127.0.0.1:4794 until the browser brings credentials or `ctx`
// ends (then the context's own error text comes back unchanged).
std::expected<samsungAuth, std::string> waitForSamsungAuth(context& ctx);

}  // namespace dorvel::oauth
