// Credentials of one Samsung sign-in, and their extraction from the raw
// text of the sign-in redirect. All functions are pure.
#pragma once

#include <nlohmann/json.hpp>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace dorvel::oauth {

// Made only when AccessToken and UserID are both non-empty.
struct samsungAuth {
  std::string AccessToken;
  std::string UserID;
  std::string Email;
};

// The credentials held by `text` (query, form body or JSON), or nothing.
std::optional<samsungAuth> parseAuth(std::string_view text);

}  // namespace dorvel::oauth
