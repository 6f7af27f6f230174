// The sweep's step: the connect is all it wants; the socket is closed at
// once and nothing is sent.
#include "sdb/dialer.h"
#include "sdb/probe.h"

namespace dorvel::sdb {

std::vector<std::string> sweep(const std::vector<std::string>& candidates, std::uint16_t port,
                               const sweepLimits& limits, blockTally* tally) {
  std::vector<std::string> hits;
  dialEach(
      candidates, port, limits,
      [&](std::size_t i, int) -> std::unique_ptr<probeStep> {
        hits.push_back(candidates[i]);
        return nullptr;
      },
      [&](int err, clock::duration took, const std::string& address) {
        if (tally) tally->note(err, took, address);
      });
  return hits;
}

}  // namespace dorvel::sdb
