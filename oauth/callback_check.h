// Which visits to the sign-in callback address may bring a sign-in: only a
// top-level navigation of the user's browser, as the account service's
// redirect is. Pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "net/request.h"

namespace dorvel::oauth {

// The last two labels of a host name ("account.samsung.com" ->
// "samsung.com"), lower-cased, any port left off; a shorter name as it is.
std::string registrableDomain(std::string_view host);

// True for an Origin header value that the account service's own pages
// send: "https://" and a host name equal to or under the registrable domain
// of `accountHost` (any port). Never for "null", plain http, an address
// literal, localhost, or an empty `accountHost`.
bool accountOrigin(std::string_view origin, std::string_view accountHost);

// Why `req` cannot be a sign-in the account service delivered, or nothing
// when it may be one:
// - a Sec-Fetch-Mode other than "navigate" or a Sec-Fetch-Dest other than
//   "document" (browsers send both; a request without them passes);
// - a POST with an Origin header that accountOrigin() refuses.
// The reason is a short English text naming the header and its value.
std::optional<std::string> callbackRefusal(const net::httpRequest& req, std::string_view accountHost);

}  // namespace dorvel::oauth
