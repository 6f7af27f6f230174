#pragma once
#include <optional>
#include <string>
#include <vector>
#include "oauth/auth.h"
#include "sdb/discovery.h"
namespace dorvel::selftest {
std::string authJSON(const std::optional<oauth::samsungAuth>& a);
std::string tvsJSON(const std::vector<sdb::discoveredTV>& tvs);
}
namespace dorvel { std::string localIPv4(); }
