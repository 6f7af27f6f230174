// Helpers shared by the sdb tests (header-only: not part of the library).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "sdb/connection.h"
#include "sdb/packet.h"
#include "testing/tvsim/process.h"

namespace dorvel::sdb::test {

inline std::string hexOf(std::string_view s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out.push_back(d[c >> 4]);
    out.push_back(d[c & 15]);
  }
  return out;
}

// A connection to the simulated TV that has completed the handshake.
inline connection openSession(const tvsim::process& tv) {
  auto c = dialTV("127.0.0.1", std::chrono::seconds(2), tv.port());
  EXPECT_TRUE(c.has_value()) << c.error();
  c->setDeadlineIn(std::chrono::seconds(10));
  auto reply = handshake(*c);
  EXPECT_TRUE(reply.has_value()) << reply.error();
  return std::move(*c);
}

// After the client has closed: the TV saw the end and found nothing wrong
// with what the client sent.
inline void expectCleanLog(const tvsim::process& tv, std::size_t connections = 1) {
  EXPECT_TRUE(tv.waitFor(" CLOSED", connections)) << "the TV never saw the connection end";
  for (const auto& l : tv.lines(" ERROR ")) ADD_FAILURE() << "TV complained: " << l;
}

// The packet-log lines of received packets of one command, e.g. "RECV WRTE".
inline std::vector<std::string> received(const tvsim::process& tv, const std::string& what) {
  return tv.lines(" RECV " + what + " ");
}

// The TV's own notes of one kind ("OPEN", "SYNC", "LAUNCH", ...), without
// the received-packet lines that may hold the same word.
inline std::vector<std::string> notes(const tvsim::process& tv, const std::string& kind) {
  std::vector<std::string> out;
  for (const auto& l : tv.lines(" " + kind + " ")) {
    auto sp = l.find(' ');
    if (l.compare(sp + 1, kind.size() + 1, kind + " ") == 0) out.push_back(l.substr(sp + 2 + kind.size()));
  }
  return out;
}

// Field i (0-based, after the connection number) of a log line.
inline std::string field(const std::string& line, int i) {
  std::size_t pos = 0;
  for (int k = 0; k <= i; ++k) {
    pos = line.find(' ', pos);
    if (pos == std::string::npos) return "";
    ++pos;
  }
  return line.substr(pos, line.find(' ', pos) - pos);
}

}  // namespace dorvel::sdb::test
