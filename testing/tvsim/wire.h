// The simulated TV's side of the SDB wire: frames as the TV reads and writes
// them. Written apart from the client on purpose, so that a mistake in the
// client's framing shows up here instead of being mirrored.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tvsim {

using bytes = std::vector<std::uint8_t>;

enum : std::uint32_t {
  A_CNXN = 'C' | 'N' << 8 | 'X' << 16 | 'N' << 24,
  A_OPEN = 'O' | 'P' << 8 | 'E' << 16 | 'N' << 24,
  A_OKAY = 'O' | 'K' << 8 | 'A' << 16 | 'Y' << 24,
  A_WRTE = 'W' | 'R' << 8 | 'T' << 16 | 'E' << 24,
  A_CLSE = 'C' | 'L' << 8 | 'S' << 16 | 'E' << 24,
};

// A frame as received, with everything the header said.
struct frame {
  std::uint32_t command = 0, arg0 = 0, arg1 = 0, length = 0, checksum = 0, magic = 0;
  bytes data;
  bytes raw;  // header and the first 512 payload bytes exactly as they arrived
};

std::string commandName(std::uint32_t command);

// Blocking socket I/O. All return false once the peer is gone.
bool recvExact(int fd, std::uint8_t* out, std::size_t n);
bool sendAll(int fd, const std::uint8_t* p, std::size_t n);

// Reads one frame. Sets `problems` to what is wrong with it as sent by a
// host (bad magic, bad checksum, unknown command); empty when it is sound.
bool readFrame(int fd, frame& f, std::string& problems);

// Builds a frame the way a TV sends it; `zeroCheck` leaves checksum and magic
// at zero, which some devices do.
bytes makeFrame(std::uint32_t command, std::uint32_t arg0, std::uint32_t arg1, const bytes& data,
                bool zeroCheck = false);
// A header alone that announces `length` payload bytes.
bytes makeHeader(std::uint32_t command, std::uint32_t arg0, std::uint32_t arg1,
                 std::uint32_t length);

bytes toBytes(const std::string& s);
std::string hex(const std::uint8_t* p, std::size_t n);

}  // namespace tvsim
