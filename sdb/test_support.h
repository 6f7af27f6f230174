// Helpers shared by the sdb tests (header-only: not part of the library).
#pragma once

#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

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

// Runs fn on a thread that has moved into a fresh network namespace with
// loopback up (and, with `ownMounts`, a mount namespace of its own as well).
// Processes and threads it starts live there too; the namespaces go away
// with them. Empty on success, else why they could not be made.
template <class F>
std::string inPrivateNetwork(F fn, bool ownMounts = false) {
  std::string why;
  std::thread t([&] {
    if (unshare(CLONE_NEWNET | (ownMounts ? CLONE_NEWNS : 0)) != 0) {
      why = std::string("unshare: ") + strerror(errno);
      return;
    }
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    if (ioctl(s, SIOCGIFFLAGS, &ifr) != 0 || (ifr.ifr_flags |= IFF_UP, ioctl(s, SIOCSIFFLAGS, &ifr)) != 0)
      why = std::string("loopback up: ") + strerror(errno);
    close(s);
    if (why.empty()) fn();
  });
  t.join();
  return why;
}

// CI sets DORVEL_REQUIRE_NAMESPACES=1 where it runs as root: there a test
// that cannot make its namespace fails instead of being skipped.
inline bool namespacesRequired() {
  const char* v = std::getenv("DORVEL_REQUIRE_NAMESPACES");
  return v && std::string(v) == "1";
}

}  // namespace dorvel::sdb::test

// Ends a test whose namespace could not be made (`why` not empty): skipped,
// or failed where namespaces are required.
#define DORVEL_NEEDS_NAMESPACE(why)                                                \
  do {                                                                             \
    if (!(why).empty()) {                                                          \
      if (::dorvel::sdb::test::namespacesRequired())                               \
        FAIL() << "cannot make a private network namespace: " << (why);            \
      GTEST_SKIP() << "needs a private network namespace: " << (why);              \
    }                                                                              \
  } while (0)
