// A TV's banner and DUID over a connection of its own, with one retry on a
// fresh connection: newer TVs sometimes close the first DUID read, or
// answer it with nothing, and answer a second one.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>

#include "sdb/duid.h"

namespace dorvel::sdb {

struct duidSession {
  std::string banner;  // after cleanBanner
  duidAnswer duid;     // may hold an empty DUID
  // The banner said the screen is locked: no DUID was asked for, since a
  // locked TV closes every stream at once.
  bool locked = false;
};

// Dials address:port within connectTimeout, gives the connection `deadline`
// from the connect, completes the handshake and reads the DUID. When that
// read fails with the stream closed by the TV (end of stream, reset) or
// gives an empty DUID, the whole exchange runs once more on a fresh
// connection (logged as "DUID read from <address> failed, retrying on a
// fresh connection: <why>") and its outcome counts; only when the fresh
// connection cannot be opened or completes no handshake does the first
// outcome stand. The error is the dial's, the handshake's or the DUID
// stream's, unchanged. A locked TV is an answer, not an error: its session
// says `locked`, with an empty DUID, and is not retried.
std::expected<duidSession, std::string> readTVDUID(const std::string& address, std::uint16_t port,
                                                   std::chrono::milliseconds connectTimeout,
                                                   std::chrono::milliseconds deadline);

}  // namespace dorvel::sdb
