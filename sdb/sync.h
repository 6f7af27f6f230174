// File push over the TV's "sync:" service: one SEND record with the path and
// mode, the file in DATA records of at most 32768 bytes, and a DONE record
// with the time, cut into WRTE packets with one outstanding at a time.
#pragma once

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

// Pushes file to remotePath on stream localID in WRTE packets of at most
// maxChunk bytes, reporting "push" 52..72 after each acknowledged packet when
// progress is set. Fails with the TV's verdict "TV dosya aktarımını
// reddetti: <reason>" ("Bilinmeyen dosya aktarım hatası" without a reason),
// "TV SDB akışını beklenmedik şekilde kapattı", or a connection error.
std::expected<void, std::string> pushFileSync(connection& c, std::uint32_t localID,
                                              std::string_view remotePath, std::string_view file,
                                              std::size_t maxChunk, const progressFunc& progress);

}  // namespace dorvel::sdb
