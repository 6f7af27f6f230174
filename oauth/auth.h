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
// The whole text is first unescaped as a URL query component (left raw when
// it holds a malformed escape); then a JSON object between the first "{"
// and the last "}" is tried ("access_token"; "userId" or "user_id";
// "inputEmailID" or "email"), then key=value pairs anywhere in the text
// ("access_token"; "userId" or "user_id"; "inputEmailID" only).
std::optional<samsungAuth> parseAuth(std::string_view text);

// The first non-empty, trimmed text among the values of `keys` in `obj`
// (null values skipped; numbers written like 1e+06, 2.5e+06, 0.5), or "".
// `obj` that is not an object gives "".
std::string jsonString(const nlohmann::json& obj, std::initializer_list<std::string_view> keys);

// The trimmed value after the first "key=" anywhere in `text`, up to the
// first of & space " ' CR LF or the end; "" when the key is absent.
std::string extractParam(std::string_view text, std::string_view key);

}  // namespace dorvel::oauth
