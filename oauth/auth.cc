/*
 * Turns the raw text of a sign-in redirect into a token, a user id and an optional email.
 * parseAuth unescapes the text once and hands it to fromJson, which reads its fields through
 * jsonString and valueText. When that yields no token or no user, extractParam scans the same
 * unescaped text, and nothing found in the JSON is carried over.
 */
#include "oauth/auth.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <vector>

#include "oauth/unescape.h"
#include "text/space.h"

namespace dorvel::oauth {
namespace {

std::string trimSpace(std::string_view s) { return std::string(text::trimSpace(s)); }

// The shortest text that reads back to `v`, in exponent form when the
// decimal exponent is below -4 or at least 6 (1e+06, 2.5e+06, 1e-05, 0.5).
std::string formatNumber(double v) {
  // NaN and infinities are written without an exponent, which the code below relies on finding.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char sci[64];
  auto r = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
  std::string_view s(sci, static_cast<std::size_t>(r.ptr - sci));
  auto e = s.find('e');
  // 2500000 is written as 2.5e+06, gives 6 and stays as it is; 999999 is written as 9.99999e+05,
  // gives 5 and is written again as 999999.
  int exp = std::atoi(std::string(s.substr(e + 1)).c_str());
  if (exp < -4 || exp >= 6) return std::string(s);
  char fixed[64];
  r = std::to_chars(fixed, fixed + sizeof fixed, v, std::chars_format::fixed);
  return std::string(fixed, r.ptr);
}

// Integers pass through a double, so beyond 2^53 they may round. Arrays and objects come back as
// compact JSON text.
std::string valueText(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::string:
      return v.get_ref<const std::string&>();
    case nlohmann::json::value_t::boolean:
      return v.get<bool>() ? "true" : "false";
    case nlohmann::json::value_t::number_integer:
      return formatNumber(static_cast<double>(v.get<std::int64_t>()));
    case nlohmann::json::value_t::number_unsigned:
      return formatNumber(static_cast<double>(v.get<std::uint64_t>()));
    case nlohmann::json::value_t::number_float:
      return formatNumber(v.get<double>());
    default:
      return v.dump();
  }
}

// Sign-in answers are flat; a document nested deeper than this is refused
// rather than walked, so hostile input cannot exhaust a handler's stack.
constexpr int maxDepth = 512;

struct tooDeep : std::exception {};

// A number that does not fit a 64-bit float makes the whole document
// unusable, like any other decoding failure.
bool allFinite(const nlohmann::json& root) {
  // An explicit list replaces recursion, so nesting costs heap rather than call stack.
  std::vector<const nlohmann::json*> todo{&root};
  while (!todo.empty()) {
    const nlohmann::json* v = todo.back();
    todo.pop_back();
    if (v->is_number_float() && !std::isfinite(v->get<double>())) return false;
    if (v->is_structured()) {
      for (const auto& item : *v) todo.push_back(&item);
    }
  }
  return true;
}

// Cutting from the first to the last brace drops a path before the object or an array around it.
// When the piece does not parse, the empty result sends parseAuth on to its scan.
std::optional<samsungAuth> fromJson(std::string_view text) {
  auto open = text.find('{');
  auto close = text.rfind('}');
  if (open == std::string_view::npos || close == std::string_view::npos || open >= close) {
    return std::nullopt;
  }
  nlohmann::json obj;
  try {
    obj = nlohmann::json::parse(text.substr(open, close - open + 1),
                                [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
                                  // Throwing ends the parse; returning false would only discard
                                  // this value and read on.
                                  if (depth > maxDepth) throw tooDeep();
                                  return true;
                                });
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!obj.is_object() || !allFinite(obj)) return std::nullopt;
  std::string token = jsonString(obj, {"access_token"});
  std::string user = jsonString(obj, {"userId", "user_id"});
  if (token.empty() || user.empty()) return std::nullopt;
  return samsungAuth{std::move(token), std::move(user), jsonString(obj, {"inputEmailID", "email"})};
}

}  // namespace

std::string jsonString(const nlohmann::json& obj, std::initializer_list<std::string_view> keys) {
  if (!obj.is_object()) return "";
  for (auto key : keys) {
    auto it = obj.find(std::string(key));
    if (it == obj.end() || it->is_null()) continue;
    // Trimming comes before the emptiness check, so a blank value lets the next key have its turn.
    std::string text = trimSpace(valueText(*it));
    if (!text.empty()) return text;
  }
  return "";
}

std::string extractParam(std::string_view text, std::string_view key) {
  std::string needle = std::string(key) + "=";
  auto at = text.find(needle);
  if (at == std::string_view::npos) return "";
  auto value = text.substr(at + needle.size());
  // A tab does not end a value: it stays inside one and is trimmed at the edges.
  auto end = value.find_first_of("& \"'\r\n");
  if (end != std::string_view::npos) value = value.substr(0, end);
  return trimSpace(value);
}

std::optional<samsungAuth> parseAuth(std::string_view text) {
  if (text.empty()) return std::nullopt;
  auto unescaped = unescape(text, true);
  // With note=100% anywhere in the text, access_token=a%2Bb keeps its %2B.
  std::string work = unescaped ? std::move(*unescaped) : std::string(text);

  if (auto auth = fromJson(work)) return auth;

  std::string token = extractParam(work, "access_token");
  std::string user = extractParam(work, "userId");
  if (user.empty()) user = extractParam(work, "user_id");
  if (token.empty() || user.empty()) return std::nullopt;
  return samsungAuth{std::move(token), std::move(user), extractParam(work, "inputEmailID")};
}

}  // namespace dorvel::oauth
