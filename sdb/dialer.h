// One engine for every search of the local network: it dials lists of
// addresses, one list per network and the networks side by side, each under
// the sweep's bounds of its own (connects in flight, time per connect, time
// for everything) as one poll loop on the caller's task, and hands
// each socket whose connect succeeded to a protocol step, which the same
// loop then drives until the step is over. Nothing outlives the call.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sdb/limits.h"
#include "sdb/connection.h"

namespace dorvel::sdb {

// What is done with one connected socket. The engine owns the socket and
// closes it when the step is over or the time is up.
class probeStep {
 public:
  virtual ~probeStep() = default;
  // What to wait for on the socket (POLLIN, POLLOUT).
  virtual short waitFor() const = 0;
  // When the step must be over.
  virtual clock::time_point until() const = 0;
  // The socket is ready (revents as poll gave them). False once over.
  virtual bool advance(int fd, short revents) = 0;
};

// Called when candidate `index`'s connect has succeeded on fd: the step to
// run on it, or nothing when the connect was all that was wanted.
using onConnect = std::function<std::unique_ptr<probeStep>(std::size_t index, int fd)>;

// Called for every connect that finished: err 0 for success, else its
// errno (ETIMEDOUT when its time ran out); took from its start.
using onDialled = std::function<void(int err, clock::duration took, const std::string& address)>;

// Dials port on every candidate in order (at most limits.inFlight sockets
// at once, each connect given limits.perConnect), and runs the step
// onConnect gives for it. When limits.whole has passed, whatever is still
// going is abandoned. Candidates that are not numeric IP addresses (four
// decimal parts for IPv4) are skipped: no name server is ever asked.
void dialEach(const std::vector<std::string>& candidates, std::uint16_t port, const sweepLimits& limits,
              const onConnect& connected, const onDialled& dialled = {});

// The same for several networks at once: `groups[g]` are network g's
// candidates. Each group has limits.inFlight sockets of its own and
// limits.whole for every 254 of its candidates, all counted from the
// start; the callbacks name the group. When the system has no descriptor
// left, a connect waits for one of the sockets in flight to close.
using onGroupConnect = std::function<std::unique_ptr<probeStep>(std::size_t group, std::size_t index, int fd)>;
using onGroupDialled =
    std::function<void(std::size_t group, int err, clock::duration took, const std::string& address)>;
void dialGroups(const std::vector<std::vector<std::string>>& groups, std::uint16_t port, const sweepLimits& limits,
                const onGroupConnect& connected, const onGroupDialled& dialled = {});

// How long limits give a group of n candidates for everything.
clock::duration wholeFor(std::size_t n, const sweepLimits& limits);

}  // namespace dorvel::sdb
