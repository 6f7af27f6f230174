// The sweep's step: the connect is all it wants; the socket is closed at
// once and nothing is sent.
#include <cerrno>

#include "sdb/dialer.h"
#include "sdb/probe.h"

namespace dorvel::sdb {

std::vector<std::vector<std::string>> sweepGroups(const std::vector<std::vector<std::string>>& groups,
                                                  std::uint16_t port, const sweepLimits& limits,
                                                  std::vector<blockTally>* tallies,
                                                  std::vector<std::vector<std::string>>* refused) {
  std::vector<std::vector<std::string>> hits(groups.size());
  if (tallies) tallies->resize(groups.size());
  if (refused) refused->resize(groups.size());
  dialGroups(
      groups, port, limits,
      [&](std::size_t g, std::size_t i, int) -> std::unique_ptr<probeStep> {
        hits[g].push_back(groups[g][i]);
        return nullptr;
      },
      [&](std::size_t g, int err, clock::duration took, const std::string& address) {
        if (tallies) (*tallies)[g].note(err, took, address);
        if (refused && err == ECONNREFUSED) (*refused)[g].push_back(address);
      });
  return hits;
}

std::vector<std::string> sweep(const std::vector<std::string>& candidates, std::uint16_t port,
                               const sweepLimits& limits, blockTally* tally) {
  std::vector<blockTally> tallies;
  auto hits = sweepGroups({candidates}, port, limits, tally ? &tallies : nullptr);
  if (tally) *tally = std::move(tallies.front());
  return std::move(hits.front());
}

}  // namespace dorvel::sdb
