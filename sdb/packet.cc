#include "sdb/packet.h"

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

}  // namespace

std::string encodePacket(std::uint32_t cmd, std::uint32_t arg0, std::uint32_t arg1,
                         std::string_view payload) {
  std::uint32_t sum = 0;
  for (unsigned char b : payload) sum += b;
  std::string out;
  out.reserve(headerSize + payload.size());
  putLE32(out, cmd);
  putLE32(out, arg0);
  putLE32(out, arg1);
  putLE32(out, static_cast<std::uint32_t>(payload.size()));
  putLE32(out, sum);
  putLE32(out, cmd ^ 0xFFFFFFFFu);
  out.append(payload);
  return out;
}

std::expected<void, std::string> sendPacket(connection& c, std::uint32_t cmd, std::uint32_t arg0,
                                            std::uint32_t arg1, std::string_view payload) {
  return c.writeAll(encodePacket(cmd, arg0, arg1, payload));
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
