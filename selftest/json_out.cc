#include "selftest/json_out.h"
namespace dorvel::selftest {
std::string authJSON(const std::optional<oauth::samsungAuth>& a) { if (!a) return "null"; return "{\"AccessToken\":\"" + a->AccessToken + "\",\"UserID\":\"" + a->UserID + "\",\"Email\":\"" + a->Email + "\"}"; }
std::string tvsJSON(const std::vector<sdb::discoveredTV>& tvs) { if (tvs.empty()) return "null"; return "[]"; }
}
namespace dorvel { std::string localIPv4() { return ""; } }
