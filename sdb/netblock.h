// Telling the macOS local-network block apart from a TV that is not there.
//
// On macOS 15 and later an app without the Local Network permission gets
// "No route to host" (EHOSTUNREACH) at once for every address of its own
// subnet, while the router and the internet still work; some systems answer
// a blocked connect with EACCES or EPERM instead. An absent host fails too,
// and on Linux with the same errno, but only after address resolution has
// given up (about 3 s). So only a refusal of that kind that comes quickly
// counts, and a sweep must meet it for most of the addresses it dialled.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "sdb/connection.h"

namespace dorvel::sdb {

// A refusal that arrives later than this is an absent host, not the block.
// Well below the sweep's 420 ms per connect and far below the ~3 s of
// address resolution.
inline constexpr std::chrono::milliseconds blockedWithin{200};

// Whether a connect's errno is one the block gives.
bool isBlockErrno(int err);

// The outcome of the connects of one sweep, as far as the block is
// concerned. Used by one task at a time.
struct blockTally {
  std::size_t dialled = 0;
  std::size_t refusedAtOnce = 0;  // a block errno within blockedWithin
  std::size_t answered = 0;       // accepted or refused (a device is there)

  // Up to three addresses that were refused at once, for stillBlocked.
  std::vector<std::string> refusedSample;

  // One finished connect: err 0 for success, else its errno; took from its
  // start. Connects that ran out of time count with err = ETIMEDOUT.
  // `address`, when given, may join refusedSample.
  void note(int err, clock::duration took, std::string_view address = {});
  // True when most of the dialled addresses were refused at once.
  bool looksBlocked() const;
};

// Whether address lies in hostIP's /24 (both dotted IPv4 texts).
bool sameSubnet(const std::string& hostIP, const std::string& address);

// Whether a direct connection's error (as connectAndReadDUID reports it,
// "dial tcp <target>: connect: No route to host") after `took` is the block:
// a dial refused with a block errno, quickly, to an address of hostIP's /24.
bool dialLooksBlocked(const std::string& hostIP, const std::string& address,
                      std::string_view error, clock::duration took);

// A second, short dial to the same address that must be refused at once
// too. An absent host that was already being resolved (by a search a moment
// before) can fail quickly once; the next dial waits for resolution again,
// while the block refuses every time.
bool refusedAgainAtOnce(const std::string& address, std::uint16_t port = sdbPort);

// Whether a sweep that looked blocked still does when a few of the
// addresses it found refused are dialled once more: the block refuses each
// of them at once again. An absent host does not: macOS answers "No route to
// host" at once for an address after its fifth unanswered address
// resolution (repeated searches with the TV off), but "Host is down" for it
// after that, which is never the block.
bool stillBlocked(const blockTally& tally, std::uint16_t port = sdbPort);

// The addresses that ask the system for the local network: up to `count`
// neighbours of hostIP in its /24, nearest first, never hostIP itself, the
// network or broadcast address, nor .1 and .254, where the router usually
// is (macOS lets traffic to the router through without the permission, so
// it would not ask). Empty without a usable dotted IPv4 hostIP.
std::vector<std::string> localNetworkNeighbours(const std::string& hostIP, std::size_t count = 3);

// Sends a one-byte datagram to `port` of each address. Nothing listens
// there, and nothing is awaited.
void sendDatagrams(const std::vector<std::string>& addresses, std::uint16_t port);

// macOS: sends datagrams to a few neighbours in hostIP's /24 (to the discard
// port 9), so that the system shows its Local Network prompt now. Does
// nothing elsewhere, or without a usable host address.
void askForLocalNetwork(const std::string& hostIP);

}  // namespace dorvel::sdb
