// How long ago a certificate's validity began, for telling a TV whose clock
// is a little behind a certificate issued moments ago from one whose clock
// is wrong.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace dorvel::signer {

// Seconds from the notBefore of the first certificate in `pem` to `now`
// (negative when it lies ahead), or nothing when no certificate can be read.
std::optional<std::chrono::seconds> certificateAge(std::string_view pem,
                                                   std::chrono::system_clock::time_point now);

}  // namespace dorvel::signer
