// Service streams on a connection that has completed the handshake: one
// OPEN, the TV's output as WRTE packets (each acknowledged with OKAY), and the
// closing CLSE. None of these sets a time limit; the connection's deadline
// ends them.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "sdb/connection.h"

namespace dorvel::sdb {

// The most output one stream may bring. TVs print a few kilobytes at most; a
// device that floods would otherwise fill memory until the deadline.
inline constexpr std::size_t maxStreamOutput = 1 << 20;

// The stream's output so far together with what went wrong, or the output.
struct streamResult {
  std::string output;
  std::string error;  // empty when the TV closed the stream normally
  bool ok() const { return error.empty(); }
};

// Called after each WRTE has been acknowledged, with every byte of output
// received since the stream opened.
using onDataFunc = std::function<void(std::string_view outputSoFar)>;

// Opens `service` on localID and collects its output until the TV closes the
// stream. On a read or send error the output read so far comes with it;
// so it does when the output would grow past maxStreamOutput ("TV'nin yanıtı
// çok uzun: 1 MiB sınırı aşıldı").
streamResult runService(connection& c, std::uint32_t localID, std::string_view service,
                        const onDataFunc& onData = {});

// runService with "shell:" + command.
streamResult runShell(connection& c, std::uint32_t localID, std::string_view command);

// Reads until the TV's OKAY for localID and returns the TV's stream id.
// A CLSE for localID fails with "TV SDB akışını beklenmedik şekilde kapattı".
std::expected<std::uint32_t, std::string> waitForOkay(connection& c, std::uint32_t localID);

}  // namespace dorvel::sdb
