// A ZIP archive writer into memory (PKWARE APPNOTE 6.3), for the rewritten
// package. Its output format is fixed:
//  - every entry deflated (method 8, raw RFC 1951 stream, zlib level 5) with
//    general purpose bit 3: zeros in the local header, CRC-32 and sizes in a
//    16-byte data descriptor after the data;
//  - names ending in "/" are directories: stored (method 0), no data, no
//    descriptor, bit 3 clear;
//  - version needed 20, version made by 20, time and date 0, no extra
//    fields, no comments, attributes 0;
//  - bit 11 only for names that need it (a byte outside 0x20-0x7D or a
//    backslash) and are valid UTF-8.
// Archives beyond the classic limits (4 GiB, 65,535 entries) are refused:
// ZIP64 is not written.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace dorvel::signer {

class zipWriter {
 public:
  // `expectedSize` only pre-sizes the output buffer.
  explicit zipWriter(std::size_t expectedSize = 0);
  ~zipWriter();
  zipWriter(const zipWriter&) = delete;
  zipWriter& operator=(const zipWriter&) = delete;

  // Appends one entry with its whole content. A directory entry must come
  // with an empty content.
  std::expected<void, std::string> add(std::string_view name, std::string_view content);

  // Writes the central directory and the end record and hands the archive
  // over; the writer is empty afterwards.
  std::expected<std::string, std::string> finish();

 private:
  struct entry {
    std::string name;
    std::uint16_t flags;
    std::uint16_t method;
    std::uint32_t crc;
    std::uint32_t compressedSize;
    std::uint32_t size;
    std::uint32_t offset;
  };

  std::expected<std::uint32_t, std::string> deflateInto(std::string_view content);

  std::string out_;
  std::vector<entry> entries_;
  z_stream z_{};
  bool zReady_ = false;
};

// Whether a ZIP name gets general purpose bit 11 (UTF-8 name).
bool needsUTF8Flag(std::string_view name);

}  // namespace dorvel::signer
