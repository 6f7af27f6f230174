#include "sdb/packet.h"

#include <cstring>

namespace dorvel::sdb {
namespace {

void putLE32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::uint32_t getLE32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// How many packets a TV may send before its CNXN reply.
constexpr int handshakePackets = 8;


// Sum of all bytes modulo 2^32, 32 bytes per step: the bytes at even and
// odd positions of each 8-byte word go into four 16-bit lanes of four
// independent accumulators, emptied before a lane can overflow.
std::uint32_t byteSum(std::string_view data) {
  constexpr std::uint64_t lanes = 0x00FF00FF00FF00FFull;
  const auto fold = [](std::uint64_t a) {
    return (a & 0xFFFF) + ((a >> 16) & 0xFFFF) + ((a >> 32) & 0xFFFF) + (a >> 48);
  };
  std::uint64_t total = 0;
  std::size_t i = 0;
  const std::size_t n = data.size();
  while (n - i >= 32) {
    std::uint64_t acc[4] = {0, 0, 0, 0};
    // 128 steps add at most 128 * 2 * 255 = 65280 to each lane.
    for (int k = 0; k < 128 && n - i >= 32; ++k, i += 32) {
      for (int j = 0; j < 4; ++j) {
        std::uint64_t w;
        std::memcpy(&w, data.data() + i + 8 * j, 8);
        acc[j] += (w & lanes) + ((w >> 8) & lanes);
      }
    }
    total += fold(acc[0]) + fold(acc[1]) + fold(acc[2]) + fold(acc[3]);
  }
  for (; i < n; ++i) total += static_cast<unsigned char>(data[i]);
  return static_cast<std::uint32_t>(total);
}

void encodeInto(std::string& out, std::uint32_t cmd, std::uint32_t arg0, std::uint32_t arg1,
                std::string_view payload) {
  const std::uint32_t sum = byteSum(payload);
  out.clear();
  out.reserve(headerSize + payload.size());
  putLE32(out, cmd);
  putLE32(out, arg0);
  putLE32(out, arg1);
  putLE32(out, static_cast<std::uint32_t>(payload.size()));
  putLE32(out, sum);
  putLE32(out, cmd ^ 0xFFFFFFFFu);
  out.append(payload);
}

}  // namespace

std::string encodePacket(std::uint32_t cmd, std::uint32_t arg0, std::uint32_t arg1,
                         std::string_view payload) {
  std::string out;
  encodeInto(out, cmd, arg0, arg1, payload);
  return out;
}

std::expected<void, std::string> sendPacket(connection& c, std::uint32_t cmd, std::uint32_t arg0,
                                            std::uint32_t arg1, std::string_view payload) {
  // One buffer per thread, reused: a push sends hundreds of packets of up to
  // 256 KiB, and fresh memory for each costs more than the copy itself.
  thread_local std::string buf;
  encodeInto(buf, cmd, arg0, arg1, payload);
  auto r = c.writeAll(buf);
  if (buf.capacity() > 2 * 1024 * 1024) std::string().swap(buf);
  return r;
}

std::expected<packet, std::string> readPacket(connection& c) {
  unsigned char h[headerSize];
  if (auto r = c.readFull(h, sizeof h); !r) return std::unexpected(r.error());
  packet p;
  p.cmd = getLE32(h);
  p.arg0 = getLE32(h + 4);
  p.arg1 = getLE32(h + 8);
  const std::uint32_t len = getLE32(h + 12);
  if (len > maxPayload)
    return std::unexpected("geçersiz SDB paket boyutu: " + std::to_string(len));
  p.payload.resize(len);
  if (len > 0) {
    if (auto r = c.readFull(p.payload.data(), len); !r) return std::unexpected(r.error());
  }
  return p;
}

std::expected<packet, std::string> handshake(connection& c) {
  static constexpr std::string_view banner{"host::\0", 7};
  if (auto s = sendPacket(c, cmdCNXN, hostVersion, hostMaxData, banner); !s)
    return std::unexpected(s.error());
  for (int i = 0; i < handshakePackets; ++i) {
    auto p = readPacket(c);
    if (!p) return p;
    if (p->cmd == cmdCNXN) return p;
  }
  return std::unexpected(std::string("TV SDB el sıkışmasına (CNXN) yanıt vermedi"));
}

}  // namespace dorvel::sdb
