// Every time limit of the SDB work in one place. The defaults are the
// program's values; tests pass smaller ones so that a TV which stalls can be
// watched running into a limit without waiting a minute for it.
#pragma once

#include <chrono>
#include <cstddef>

#include "tvinfo/question.h"

namespace dorvel::sdb {

using std::chrono::milliseconds;

// Limits of one sweep.
struct sweepLimits {
  std::size_t inFlight = 48;
  milliseconds perConnect{420};
  milliseconds whole{6000};
};

// Limits of the questions to the TVs' info endpoints when no TV answered on
// SDB, beyond the sweep's own.
using tvinfo::infoLimits;

struct sdbLimits {
  sweepLimits sweep;
  // A scan's probe of one hit: connect timeout, then one deadline from the
  // connect for handshake and DUID.
  milliseconds probeConnect{2000};
  milliseconds probeDeadline{8000};
  // A direct connection to one address, likewise.
  milliseconds directConnect{4500};
  milliseconds directDeadline{10000};
  // The install: connect timeout; one deadline from the connect for
  // handshake and capabilities; during the push, each wait for the TV is
  // limited to pushStall, and the push must end within pushCeiling of the
  // connect (a TV on weak Wi-Fi needs a minute for a package at 4096 bytes a
  // packet); a new deadline from the end of the push for the install
  // attempts; a new one for the launch.
  milliseconds installConnect{6000};
  milliseconds pushDeadline{60000};
  milliseconds pushStall{20000};
  milliseconds pushCeiling{600000};
  milliseconds installDeadline{120000};
  milliseconds launchDeadline{30000};
};

}  // namespace dorvel::sdb
