// File push over the TV's "sync:" service: one SEND record with the path and
// mode, the file in DATA records of at most 32768 bytes, and a DONE record
// with the time, cut into WRTE packets with one outstanding at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "sdb/connection.h"
#include "sdb/progress.h"

namespace dorvel::sdb {

// The 4 bytes of v, least significant first.
std::string le32(std::uint32_t v);

// The whole sync byte stream for one file; mtime goes into DONE (low 32 bits
// of seconds since 1970).
std::string buildSyncStream(std::string_view remotePath, std::string_view file,
                            std::uint32_t mtime);

// How long the push may wait. A TV on weak Wi-Fi acknowledges each packet
// slowly but steadily, so the push fails only when the TV stops answering:
// every wait for the TV is limited to `stall` (counted afresh after each
// acknowledgement of our data), and none goes past `ceiling`. A zero `stall` leaves the
// connection's deadline as the caller set it.
struct syncPace {
  std::chrono::milliseconds stall{0};
  clock::time_point ceiling{};  // none when default
};

// How every refusal's text begins.
inline constexpr std::string_view pushRefusedPrefix = "TV dosya aktarımını reddetti: ";

// A push whose verdict never came: the stream closed, reset or cut after
// the data, or a verdict other than "OKAY" and four zero bytes.
inline constexpr std::string_view pushUnconfirmedMessage =
    "TV dosyayı aldığını doğrulamadı; bağlantı yarıda kesildi.";

// Pushes file to remotePath on stream localID in WRTE packets of at most
// maxChunk bytes, reporting "push" 52..72 after each acknowledged packet when
// progress is set. Every WRTE of the TV on the stream is acknowledged. A
// refusal ("FAIL", the reason's length, the reason; in one WRTE or several,
// during the push or after it) ends the push at once with "TV dosya
// aktarımını reddetti: <reason>" ("Bilinmeyen dosya aktarım hatası" without a
// reason). Success only on the TV's "OKAY" with four zero bytes; without it
// after the data, pushUnconfirmedMessage. Other errors: "TV SDB akışını
// beklenmedik şekilde kapattı", or a connection error (the pace's deadline
// among them).
std::expected<void, std::string> pushFileSync(connection& c, std::uint32_t localID,
                                              std::string_view remotePath, std::string_view file,
                                              std::size_t maxChunk, const progressFunc& progress,
                                              const syncPace& pace = {});

}  // namespace dorvel::sdb
