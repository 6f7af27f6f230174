#include "sdb/connection.h"

#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "sdb/packet.h"
#include "sdb/test_support.h"

namespace dorvel::sdb {
namespace {

using namespace std::chrono_literals;

TEST(Dial, TargetText) {
  EXPECT_EQ(dialTarget("192.168.1.5", 26101), "192.168.1.5:26101");
  EXPECT_EQ(dialTarget("fe80::1", 26101), "[fe80::1]:26101");
  EXPECT_EQ(dialTarget("192.168.1.5:26101", 26101), "[192.168.1.5:26101]:26101");
}

TEST(Dial, AnAddressWithAPortFailsWithoutTraffic) {
  // Taken as an IPv6 literal, which it is not: no name server is asked.
  auto c = dialTV("127.0.0.1:26101", 1s);
  ASSERT_FALSE(c.has_value());
  EXPECT_TRUE(c.error().starts_with("dial tcp [127.0.0.1:26101]:26101: ")) << c.error();
}

// A port on loopback that nothing listens on.
std::uint16_t closedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bind(fd, reinterpret_cast<sockaddr*>(&a), len);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

TEST(Dial, RefusedConnectIsThePlatformError) {
  std::uint16_t port = closedPort();
  auto c = dialTV("127.0.0.1", 1s, port);
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error(), "dial tcp 127.0.0.1:" + std::to_string(port) + ": connect: Connection refused");
}

TEST(Dial, TheEmptyHostIsThisComputer) {
  tvsim::process tv({});
  auto c = dialTV("", 2s, tv.port());
  ASSERT_TRUE(c.has_value()) << c.error();
  EXPECT_EQ(c->peer(), ":" + std::to_string(tv.port()));
  EXPECT_TRUE(tv.waitFor(" ACCEPT 127.0.0.1:"));
  c->close();

  std::uint16_t port = closedPort();
  auto refused = dialTV("", 1s, port);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "dial tcp :" + std::to_string(port) + ": connect: Connection refused");
}

// A name server on 127.0.0.53 that takes every query and never answers.
class silentNameServer {
 public:
  silentNameServer() {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(53);
    a.sin_addr.s_addr = htonl(0x7F000035);
    ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~silentNameServer() { close(fd_); }
  bool ok() const { return ok_; }
  // The queries that have arrived so far.
  int queries() const {
    char buf[512];
    while (recv(fd_, buf, sizeof buf, MSG_DONTWAIT) > 0) ++seen_;
    return seen_;
  }

 private:
  int fd_ = -1;
  bool ok_ = false;
  mutable int seen_ = 0;
};

TEST(Dial, ALookupEndsWithTheConnectTimeout) {
  // In namespaces of our own: /etc/resolv.conf names only the silent server,
  // and nothing but loopback exists, so no query can go anywhere else.
  std::string why = test::inPrivateNetwork(
      [] {
        ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << strerror(errno);
        char conf[] = "/tmp/sdb-resolv-XXXXXX";
        int fd = mkstemp(conf);
        ASSERT_GE(fd, 0);
        const std::string text = "nameserver 127.0.0.53\noptions timeout:30 attempts:1\n";
        ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(fd);
        ASSERT_EQ(mount(conf, "/etc/resolv.conf", nullptr, MS_BIND, nullptr), 0) << strerror(errno);
        unlink(conf);
        silentNameServer dns;
        ASSERT_TRUE(dns.ok());

        // A host name is a name to the resolver, whose own timeout here is 30 s.
        {
          const std::string host = "salon-tv.example";
          const int before = dns.queries();
          auto c = dialTV(host, 300ms, sdbPort);
          ASSERT_FALSE(c.has_value());
          EXPECT_EQ(c.error(), "dial tcp " + host + ":26101: lookup " + host + ": i/o timeout");
          EXPECT_GT(dns.queries(), before) << "the lookup never reached the name server";
        }
        // A typo on the manual screen, or the address prefix sent as it was
        // filled in: digits and dots are never a name, so the answer comes
        // at once, without asking the name server. Forms the system would
        // read as another address (octal, fewer or more parts) fail too.
        for (const std::string host : {"192.168.1.300", "192.168.1.", "192.168..20", "192.168.77.010", "192.168.77",
                                       "1.2.3.4.5", "256.1.1.1", "0127.0.0.1", "127.1"}) {
          SCOPED_TRACE(host);
          const int before = dns.queries();
          auto c = dialTV(host, 2s, sdbPort);
          ASSERT_FALSE(c.has_value());
          EXPECT_EQ(c.error(), "dial tcp " + host + ":26101: lookup " + host + ": " + gai_strerror(EAI_NONAME));
          EXPECT_EQ(dns.queries(), before) << "a numeric typo reached the name server";
        }
        // Numeric addresses never wait for it.
        auto numeric = dialTV("127.0.0.9", 30s, closedPort());
        ASSERT_FALSE(numeric.has_value());
        EXPECT_TRUE(numeric.error().ends_with(": connect: Connection refused")) << numeric.error();
      },
      true);
  DORVEL_NEEDS_NAMESPACE(why);
}

TEST(Dial, IPv6LiteralInBrackets) {
  std::unique_ptr<tvsim::process> tv;
  try {
    tv = std::make_unique<tvsim::process>(std::vector<std::string>{}, "[::1]:0");
  } catch (const std::exception&) {
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  auto c = dialTV("::1", 2s, tv->port());
  ASSERT_TRUE(c.has_value()) << c.error();
  EXPECT_EQ(c->peer(), "[::1]:" + std::to_string(tv->port()));
  c->setDeadlineIn(5s);
  EXPECT_TRUE(handshake(*c).has_value());
}

TEST(Deadline, EndsAReadThatGetsNothing) {
  tvsim::process tv({"--fault", "silent"});
  auto c = dialTV("127.0.0.1", 2s, tv.port());
  ASSERT_TRUE(c.has_value()) << c.error();
  c->setDeadlineIn(300ms);
  auto r = handshake(*c);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "read tcp " + c->peer() + ": i/o timeout");
}

TEST(Deadline, IsOneTimeForAllReadsNotPerRead) {
  // The TV sends its 40-byte reply one byte every 100 ms: each read gets
  // data well within any per-read limit, but the whole takes 4 s.
  tvsim::process tv({"--fault", "trickle", "--banner", "device::0123456789abcdef"});
  auto c = dialTV("127.0.0.1", 2s, tv.port());
  ASSERT_TRUE(c.has_value()) << c.error();
  c->setDeadlineIn(700ms);
  auto r = handshake(*c);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "read tcp " + c->peer() + ": i/o timeout");
}

TEST(Deadline, CanBeRenewed) {
  tvsim::process tv({"--fault", "trickle", "--banner", "tv"});
  auto c = dialTV("127.0.0.1", 2s, tv.port());
  ASSERT_TRUE(c.has_value()) << c.error();
  c->setDeadlineIn(100ms);
  c->setDeadlineIn(10s);  // the later setting is the one that counts
  auto r = handshake(*c);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->payload, "tv");
}

TEST(Deadline, HoldsEvenWhenBytesAreWaiting) {
  // A TV that floods always has bytes ready, so no read would ever wait: the
  // deadline must end the reading anyway, and a write after it fails too.
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  const std::string waiting(64, 'x');
  ASSERT_EQ(write(sv[1], waiting.data(), waiting.size()), 64);
  connection c = connection::adopt(sv[0], "flood");
  char buf[32];
  ASSERT_TRUE(c.readFull(buf, sizeof buf).has_value());
  c.setDeadline(clock::now() - 1ms);
  auto r = c.readFull(buf, sizeof buf);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "read tcp flood: i/o timeout");
  auto w = c.writeAll("OKAY");
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error(), "write tcp flood: i/o timeout");
  close(sv[1]);
}

}  // namespace
}  // namespace dorvel::sdb
