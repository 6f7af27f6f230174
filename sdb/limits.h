// Every time limit of the SDB work in one place. The defaults are the
// program's values; tests pass smaller ones so that a TV which stalls can be
// watched running into a limit without waiting a minute for it.
#pragma once

#include <chrono>
#include <cstddef>

#include "tvinfo/question.h"

namespace dorvel::sdb {

using std::chrono::milliseconds;

// Limits of one sweep. A sweep of several networks runs them side by side,
// each under these limits of its own: inFlight connects per network, and
// `whole` for every 254 addresses of a network (a /22 gets four times as
// long as a /24, which it never needs).
struct sweepLimits {
  std::size_t inFlight = 48;
  milliseconds perConnect{420};
  milliseconds whole{6000};
};

// The networks searched at once, and the widest one searched whole: a wider
// mask is cut to the /22 around this computer's address (1022 addresses).
inline constexpr std::size_t maxNetworks = 3;
inline constexpr int widestPrefix = 22;

// A Mac GUI app starts with a soft limit of 256 open files, which the
// wizard's own server, its event streams, the log and a connect or install
// running beside the search share with the sweep's sockets.
inline constexpr std::size_t descriptorBudget = 256;
inline constexpr std::size_t descriptorsBesideSweep = 96;
static_assert(maxNetworks * sweepLimits{}.inFlight + descriptorsBesideSweep <= descriptorBudget,
              "the sweep's sockets must leave the server its descriptors");

// Limits of the questions to the TVs' info endpoints when no TV answered on
// SDB, beyond the sweep's own.
using tvinfo::infoLimits;

struct sdbLimits {
  sweepLimits sweep;
  // A scan's probe of one hit: connect timeout, then one deadline from the
  // connect for handshake and DUID.
  milliseconds probeConnect{2000};
  milliseconds probeDeadline{8000};
  // A TV whose info endpoint says it should accept SDB (Developer Mode on,
  // Host PC IP this computer's) but whose sweep connect missed is dialled
  // once more with this connect timeout: one lost packet on Wi-Fi costs a
  // sweep connect, not the second dial.
  milliseconds redialConnect{2000};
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
