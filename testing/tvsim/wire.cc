#include "testing/tvsim/wire.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tvsim {
namespace {

std::uint32_t rd32(const std::uint8_t* p) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

void wr32(bytes& out, std::uint32_t v) {
  out.push_back(v & 0xFF);
  out.push_back((v >> 8) & 0xFF);
  out.push_back((v >> 16) & 0xFF);
  out.push_back((v >> 24) & 0xFF);
}

// The payload checksum. Pushes of megabytes go through here; the loop is
// kept simple so that the compiler vectorises it (this target builds at -O3).
std::uint32_t byteTotal(const bytes& d) {
  std::uint32_t sum = 0;
  for (std::uint8_t b : d) sum += b;
  return sum;
}

}  // namespace

std::string commandName(std::uint32_t c) {
  switch (c) {
    case A_CNXN: return "CNXN";
    case A_OPEN: return "OPEN";
    case A_OKAY: return "OKAY";
    case A_WRTE: return "WRTE";
    case A_CLSE: return "CLSE";
  }
  char buf[16];
  snprintf(buf, sizeof buf, "0x%08X", c);
  return buf;
}

bool recvExact(int fd, std::uint8_t* out, std::size_t n) {
  while (n > 0) {
    ssize_t r = recv(fd, out, n, 0);
    if (r == 0) return false;
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

bool sendAll(int fd, const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    ssize_t r = send(fd, p, n, MSG_NOSIGNAL);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

bool readFrame(int fd, frame& f, std::string& problems) {
  problems.clear();
  std::uint8_t h[24];
  if (!recvExact(fd, h, 24)) return false;
  f.command = rd32(h);
  f.arg0 = rd32(h + 4);
  f.arg1 = rd32(h + 8);
  f.length = rd32(h + 12);
  f.checksum = rd32(h + 16);
  f.magic = rd32(h + 20);
  if (f.length > 16 * 1024 * 1024) {
    problems = "absurd length " + std::to_string(f.length);
    return false;
  }
  f.data.resize(f.length);  // a reused frame keeps its buffer
  if (f.length && !recvExact(fd, f.data.data(), f.length)) return false;
  f.raw.assign(h, h + 24);
  f.raw.insert(f.raw.end(), f.data.begin(), f.data.begin() + std::min<std::size_t>(f.length, 512));

  std::uint32_t sum = byteTotal(f.data);
  if (f.magic != ~f.command) problems += "bad magic; ";
  if (sum != f.checksum) problems += "bad checksum (sent " + std::to_string(f.checksum) +
                                     ", data sums to " + std::to_string(sum) + "); ";
  if (commandName(f.command).size() != 4) problems += "unknown command; ";
  return true;
}

bytes makeHeader(std::uint32_t command, std::uint32_t arg0, std::uint32_t arg1,
                 std::uint32_t length) {
  bytes out;
  wr32(out, command);
  wr32(out, arg0);
  wr32(out, arg1);
  wr32(out, length);
  wr32(out, 0);
  wr32(out, ~command);
  return out;
}

bytes makeFrame(std::uint32_t command, std::uint32_t arg0, std::uint32_t arg1, const bytes& data,
                bool zeroCheck) {
  bytes out;
  std::uint32_t sum = byteTotal(data);
  wr32(out, command);
  wr32(out, arg0);
  wr32(out, arg1);
  wr32(out, static_cast<std::uint32_t>(data.size()));
  wr32(out, zeroCheck ? 0 : sum);
  wr32(out, zeroCheck ? 0 : ~command);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

bytes toBytes(const std::string& s) { return bytes(s.begin(), s.end()); }

std::string hex(const std::uint8_t* p, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(digits[p[i] >> 4]);
    out.push_back(digits[p[i] & 15]);
  }
  return out;
}

}  // namespace tvsim
