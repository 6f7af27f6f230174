// The JSON and text forms of what the wizard reports: event payloads for the
// page (JSON) and for the log ("%v" text form), and the records that the
// self-test prints.
//
// JSON follows the classic writer rules: no whitespace, record members in
// field order, map members in ascending byte order of their keys, "<", ">"
// and "&" as \u003c \u003e \u0026, U+2028/U+2029 as \u2028/\u2029, other
// non-ASCII characters as UTF-8, each byte that is not valid UTF-8 as \ufffd.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "oauth/auth.h"
#include "sdb/discovery.h"

namespace dorvel {

using payloadValue = std::variant<std::string, std::int64_t, bool, std::vector<sdb::discoveredTV>, tvinfo::tvInfo,
                                  std::vector<tvinfo::tvInfo>>;
// A string-keyed payload map; std::map keeps keys in byte order.
using payload = std::map<std::string, payloadValue>;

// One message to the page. The payload is shared read-only by every stream.
struct event {
  std::string Event;
  std::shared_ptr<const payload> Payload;
};

// A JSON string literal, quotes included.
std::string jsonString(std::string_view s);
// {"ip":...,"banner":...,"duid":...}
std::string jsonTV(const sdb::discoveredTV& tv);
// A list of TVs; "null" when `tvs` is absent (the self-test's empty result).
std::string jsonTVs(const std::vector<sdb::discoveredTV>* tvs);
// {"ip":...,"name":...,"model":...,"developerMode":...,"developerIP":...}
std::string jsonTVInfo(const tvinfo::tvInfo& tv);
// {"AccessToken":...,"UserID":...,"Email":...}, or "null" without credentials.
std::string jsonAuth(const std::optional<oauth::samsungAuth>& auth);
std::string jsonPayload(const payload& p);
// {"event":...,"payload":{...}}
std::string jsonEvent(const event& e);

// The log's text form: map[k:v k2:v2], lists as [a b], TVs as {ip banner duid},
// TVs without SDB as {ip name model developerMode developerIP}.
std::string textPayload(const payload& p);

}  // namespace dorvel
