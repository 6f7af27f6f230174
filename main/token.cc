/*
 * Makes a token from 16 random bytes and compares a received token with the expected one; only a
 * difference in length ends the comparison early.
 */
#include "main/token.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "main/log.h"

#if defined(__APPLE__)
#include <sys/random.h>
#endif

namespace dorvel {

std::string randomToken() {
  unsigned char bytes[16];
  if (::getentropy(bytes, sizeof bytes) != 0) {
    logFatal(std::string("random source failed: ") + std::strerror(errno));
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    // Leading zeros stay: byte 0x0a gives "0a", so the length is 32 whatever the bytes are.
    out += hex[b >> 4];
    out += hex[b & 0x0f];
  }
  return out;
}

bool sameToken(std::string_view got, std::string_view want) {
  if (got.size() != want.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < got.size(); ++i) {
    diff |= static_cast<unsigned char>(got[i]) ^ static_cast<unsigned char>(want[i]);
  }
  return diff == 0;
}

}  // namespace dorvel
