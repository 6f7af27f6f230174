// Asking TVs that do not answer on SDB what they say about themselves on
// their info endpoint.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sdb/limits.h"
#include "tvinfo/info.h"
#include "tvinfo/question.h"

namespace dorvel::sdb {

using tvinfo::tvInfo;
using tvinfo::infoPort;

// Asks every candidate's info endpoint on `port` under the sweep's rules
// (at most limits.inFlight at once, limits.perConnect for each connect,
// limits.whole for everything), each answer read within info.answerWithin
// of its connect and up to info.maxAnswer bytes. Returns the TVs that
// answered, in the candidates' order. Candidates that are not numeric IP
// addresses are skipped; nothing is sent anywhere else.
std::vector<tvInfo> askTVs(const std::vector<std::string>& candidates, std::uint16_t port = infoPort,
                           const sweepLimits& limits = {}, const tvinfo::infoLimits& info = {});

// The same for several networks side by side (one list of candidates
// each, each under the sweep's limits of its own): the answers per network.
std::vector<std::vector<tvInfo>> askTVGroups(const std::vector<std::vector<std::string>>& groups,
                                             std::uint16_t port = infoPort, const sweepLimits& limits = {},
                                             const tvinfo::infoLimits& info = {});

}  // namespace dorvel::sdb
