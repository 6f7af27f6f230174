/*
 * Builds an archive front to back in one growing string. Each add() appends a local header, the
 * name and, for files, the deflated data with its descriptor, and records an entry that remembers
 * where the header began. finish() then replays those entries as the central directory and closes
 * with the end record. The one zlib stream is set up by the first file and reset for each later
 * one. Size and count limits are checked before values are narrowed to the 16-bit and 32-bit
 * fields of the format.
 */
#include "signer/zip_writer.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace dorvel::signer {
namespace {

// put32 writes the low byte first, so 0x04034b50 comes out as 50 4B 03 04, the letters PK and then
// 3 and 4.
constexpr std::uint32_t localHeaderSignature = 0x04034b50;
constexpr std::uint32_t dataDescriptorSignature = 0x08074b50;
constexpr std::uint32_t centralHeaderSignature = 0x02014b50;
constexpr std::uint32_t endRecordSignature = 0x06054b50;
constexpr std::uint16_t version20 = 20;
constexpr std::uint16_t flagDataDescriptor = 0x0008;
constexpr std::uint16_t flagUTF8 = 0x0800;
constexpr std::uint16_t methodStore = 0;
constexpr std::uint16_t methodDeflate = 8;
constexpr int deflateLevel = 5;
constexpr std::uint64_t max32 = std::numeric_limits<std::uint32_t>::max();

void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Decodes each sequence to its code point, since the lead byte alone cannot rule out every bad
// form: C3 A7 gives (0x03 << 6) | 0x27 = 0xE7 and passes, while ED A0 80 gives 0xD800, a
// surrogate, and fails. Lead bytes C0, C1 and F5 upwards are refused at once.
bool validUTF8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len;
    std::uint32_t cp;
    if (c < 0x80) { ++i; continue; }
    if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; }
    else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0F; }
    else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07; }
    else return false;
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += len;
  }
  return true;
}

}  // namespace

bool needsUTF8Flag(std::string_view name) {
  bool needs = false;
  for (char ch : name) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c > 0x7D || c == '\\') needs = true;
  }
  // A name that is not valid UTF-8, such as FF 2E 70 6E 67, is written byte for byte without the
  // flag.
  return needs && validUTF8(name);
}

zipWriter::zipWriter(std::size_t expectedSize) { out_.reserve(expectedSize); }

zipWriter::~zipWriter() {
  if (zReady_) deflateEnd(&z_);
}

// Compresses straight onto the end of out_ and returns the number of bytes added. Empty content
// still passes through the loop once with Z_FINISH and yields the two bytes 03 00.
std::expected<std::uint32_t, std::string> zipWriter::deflateInto(std::string_view content) {
  if (!zReady_) {
    // Negative window bits: a raw deflate stream, no zlib wrapper.
    if (deflateInit2(&z_, deflateLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      return std::unexpected(std::string("zip: deflate init failed"));
    }
    zReady_ = true;
  } else if (deflateReset(&z_) != Z_OK) {
    return std::unexpected(std::string("zip: deflate reset failed"));
  }
  const std::size_t start = out_.size();
  std::size_t written = 0;
  z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
  std::size_t left = content.size();
  int rc = Z_OK;
  do {
    // zlib counts in uInt; feed huge contents in slices.
    uInt slice = static_cast<uInt>(std::min<std::size_t>(left, 1u << 30));
    z_.avail_in = slice;
    left -= slice;
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    // A full output buffer may mean zlib holds more, and after Z_FINISH the stream is complete
    // only at Z_STREAM_END; either case asks for another round.
    do {
      std::size_t room = deflateBound(&z_, z_.avail_in) + 64;
      // Growing may move the buffer, so next_out is worked out anew each time; start + written,
      // not out_.size(), marks the true end of the data until the final trim.
      out_.resize(start + written + room);
      z_.next_out = reinterpret_cast<Bytef*>(out_.data() + start + written);
      z_.avail_out = static_cast<uInt>(room);
      rc = deflate(&z_, flush);
      written += room - z_.avail_out;
      if (rc == Z_STREAM_ERROR) {
        out_.resize(start);
        return std::unexpected(std::string("zip: deflate failed"));
      }
    } while (z_.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
  } while (left > 0);
  out_.resize(start + written);
  if (written > max32) return std::unexpected(std::string("zip: entry too large for a ZIP archive"));
  return static_cast<std::uint32_t>(written);
}

std::expected<void, std::string> zipWriter::add(std::string_view name, std::string_view content) {
  if (name.size() > 0xFFFF) return std::unexpected(std::string("zip: file name too long"));
  // Refusing the 65,536th entry keeps the count within the 16-bit fields of the end record.
  if (entries_.size() >= 0xFFFF) return std::unexpected(std::string("zip: too many entries"));
  if (out_.size() > max32 || content.size() > max32) {
    return std::unexpected(std::string("zip: archive too large"));
  }
  const bool directory = name.ends_with('/');
  if (directory && !content.empty()) return std::unexpected(std::string("zip: write to directory"));

  // The offset is taken before the header is appended, and the check above makes the cast
  // lossless.
  entry e{std::string(name), 0, directory ? methodStore : methodDeflate, 0, 0, 0,
          static_cast<std::uint32_t>(out_.size())};
  if (!directory) e.flags |= flagDataDescriptor;
  if (needsUTF8Flag(name)) e.flags |= flagUTF8;

  put32(out_, localHeaderSignature);
  put16(out_, version20);
  put16(out_, e.flags);
  put16(out_, e.method);
  put16(out_, 0);  // time
  put16(out_, 0);  // date
  put32(out_, 0);  // CRC-32, sizes: in the data descriptor
  put32(out_, 0);
  put32(out_, 0);
  put16(out_, static_cast<std::uint16_t>(name.size()));
  put16(out_, 0);  // extra field length
  out_.append(name);

  if (!directory) {
    auto compressed = deflateInto(content);
    if (!compressed) return std::unexpected(compressed.error());
    e.compressedSize = *compressed;
    e.size = static_cast<std::uint32_t>(content.size());
    e.crc = static_cast<std::uint32_t>(::crc32_z(0, reinterpret_cast<const Bytef*>(content.data()),
                                                 content.size()));
    put32(out_, dataDescriptorSignature);
    put32(out_, e.crc);
    put32(out_, e.compressedSize);
    put32(out_, e.size);
  }
  entries_.push_back(std::move(e));
  return {};
}

std::expected<std::string, std::string> zipWriter::finish() {
  if (out_.size() > max32) return std::unexpected(std::string("zip: archive too large"));
  const auto directoryOffset = static_cast<std::uint32_t>(out_.size());
  for (const entry& e : entries_) {
    put32(out_, centralHeaderSignature);
    put16(out_, version20);  // made by: upper byte 0
    put16(out_, version20);
    put16(out_, e.flags);
    put16(out_, e.method);
    put16(out_, 0);  // time
    put16(out_, 0);  // date
    put32(out_, e.crc);
    put32(out_, e.compressedSize);
    put32(out_, e.size);
    put16(out_, static_cast<std::uint16_t>(e.name.size()));
    put16(out_, 0);  // extra field length
    put16(out_, 0);  // comment length
    put16(out_, 0);  // disk number start
    put16(out_, 0);  // internal attributes
    put32(out_, 0);  // external attributes
    put32(out_, e.offset);
    out_.append(e.name);
  }
  if (out_.size() > max32) return std::unexpected(std::string("zip: archive too large"));
  const auto directorySize = static_cast<std::uint32_t>(out_.size() - directoryOffset);
  const auto count = static_cast<std::uint16_t>(entries_.size());
  put32(out_, endRecordSignature);
  put16(out_, 0);  // this disk
  put16(out_, 0);  // disk of the central directory
  put16(out_, count);
  put16(out_, count);
  put32(out_, directorySize);
  put32(out_, directoryOffset);
  put16(out_, 0);  // comment length
  entries_.clear();
  // Leaves out_ empty, so the offsets of a following archive start at 0 again.
  return std::exchange(out_, std::string());
}

}  // namespace dorvel::signer
