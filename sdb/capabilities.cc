#include "sdb/capabilities.h"

#include "sdb/stream.h"
#include "sdb/text.h"

namespace dorvel::sdb {

capabilityMap parseCapabilities(std::string_view answer) {
  capabilityMap caps;
  if (answer.size() >= 2 &&
      (static_cast<unsigned char>(answer[0]) < 0x20 || static_cast<unsigned char>(answer[1]) < 0x20))
    answer.remove_prefix(2);
  while (true) {
    std::size_t nl = answer.find('\n');
    std::string_view line = answer.substr(0, nl);
    std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && colon > 0) {
      std::string key(trimSpace(line.substr(0, colon)));
      std::string value = removeZeros(line.substr(colon + 1));
      caps[key] = std::string(trimSpace(value));
    }
    if (nl == std::string_view::npos) break;
    answer.remove_prefix(nl + 1);
  }
  return caps;
}

capabilityMap readCapabilities(connection& c, std::uint32_t localID) {
  streamResult r = runService(c, localID, "capability:");
  if (!r.ok()) return {};
  return parseCapabilities(r.output);
}

}  // namespace dorvel::sdb
