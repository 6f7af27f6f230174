// The TV's capability list ("capability:" service): lines "key:value".
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "sdb/connection.h"

namespace dorvel::sdb {

using capabilityMap = std::map<std::string, std::string>;

// Parses the capability answer. Two leading bytes are dropped when either of
// them is a control byte (below 0x20). Keys and values are trimmed, zero
// bytes removed from values; lines without a key are skipped; a later line
// wins over an earlier one with the same key.
capabilityMap parseCapabilities(std::string_view answer);

// Runs "capability:" on localID. Never fails: any stream error gives an
// empty map (the install then uses its default developer directory).
capabilityMap readCapabilities(connection& c, std::uint32_t localID);

}  // namespace dorvel::sdb
