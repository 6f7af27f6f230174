// SDB packets: a 24-byte little-endian header (command, two arguments,
// payload length, payload checksum, magic) followed by the payload, and the
// CNXN handshake that opens every session with a TV.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "sdb/connection.h"

namespace dorvel::sdb {

// Command words: the four ASCII letters read as a little-endian number.
inline constexpr std::uint32_t cmdCNXN = 0x4E584E43;
inline constexpr std::uint32_t cmdOPEN = 0x4E45504F;
inline constexpr std::uint32_t cmdOKAY = 0x59414B4F;
inline constexpr std::uint32_t cmdWRTE = 0x45545257;
inline constexpr std::uint32_t cmdCLSE = 0x45534C43;

inline constexpr std::size_t headerSize = 24;
// Largest payload accepted from a TV (exactly this many bytes is allowed).
inline constexpr std::uint32_t maxPayload = 0x400000;

// What we offer in CNXN: protocol version and the largest payload we take.
inline constexpr std::uint32_t hostVersion = 0x100000;
inline constexpr std::uint32_t hostMaxData = 0x40000;

// One received packet. Length, checksum and magic are not kept: the TV's
// values are not verified.
struct packet {
  std::uint32_t cmd = 0;
  std::uint32_t arg0 = 0;
  std::uint32_t arg1 = 0;
  std::string payload;
};

// Header and payload as they go on the wire: checksum is the byte sum modulo
// 2^32, magic is the command with all bits inverted.
std::string encodePacket(std::uint32_t cmd, std::uint32_t arg0, std::uint32_t arg1,
                         std::string_view payload);

// Writes one packet in a single write. Returns the connection's error unchanged.
std::expected<void, std::string> sendPacket(connection& c, std::uint32_t cmd, std::uint32_t arg0,
                                            std::uint32_t arg1, std::string_view payload = {});

// Reads one whole packet. A header announcing more than maxPayload bytes
// fails with "geçersiz SDB paket boyutu: <n>" without reading the payload (the
// stream is then out of step: give the connection up). Read errors, the
// deadline among them, come back unchanged.
std::expected<packet, std::string> readPacket(connection& c);

// Sends CNXN and returns the TV's CNXN reply (arg1: its largest payload,
// payload: its banner). Up to 8 packets are read; other commands are skipped.
std::expected<packet, std::string> handshake(connection& c);

}  // namespace dorvel::sdb
