// The local-network block against an absent host, with the kernel made to
// answer like macOS does for a blocked app: a reject rule that sends "host
// unreachable" for the subnet, in a network namespace of the test's own.
#include "sdb/netblock.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "sdb/discovery.h"
#include "sdb/probe.h"
#include "sdb/test_support.h"

namespace dorvel::sdb {
namespace {

using namespace std::chrono_literals;

// How the kernel answers a connect to the quiet LAN below.
enum class lanAnswer {
  resolve,  // address resolution, then "No route to host" after ~3 s
  reject,   // "No route to host" at once, every time: the block
  // "No route to host" at once for an address's first connect, "Host is
  // down" at once for every later one: how macOS answers for absent hosts
  // after their fifth unanswered address resolution
  rejectThenDown,
};

// A LAN where nothing answers: 10.78.0.1/24 on one end of a veth pair whose
// other end has no address, in a fresh network namespace of this thread.
// Unless `answer` is resolve, TCP to every address but the router (.254) is
// rejected at once with ICMP (TCP only: the rejection itself is an ICMP
// packet to our own address, which must pass). Empty on success, else why
// it could not be made.
template <class F>
std::string onQuietLan(lanAnswer answer, F fn) {
  std::string why;
  std::thread t([&] {
    if (unshare(CLONE_NEWNET) != 0) {
      why = std::string("unshare(CLONE_NEWNET): ") + strerror(errno);
      return;
    }
    if (system("ip link set lo up && ip link add dblk0 type veth peer name dblk1 && "
               "ip addr add 10.78.0.1/24 dev dblk0 && ip link set dblk0 up && ip link set dblk1 up") != 0) {
      why = "veth pair";
      return;
    }
    // The kernel rate-limits the ICMP errors it makes; macOS refuses every
    // connect. These limits belong to this namespace alone.
    const bool blocked = answer != lanAnswer::resolve;
    if (blocked &&
        system("echo 0 > /proc/sys/net/ipv4/icmp_ratelimit && "
               "echo 100000 > /proc/sys/net/ipv4/icmp_msgs_per_sec && "
               "echo 10000 > /proc/sys/net/ipv4/icmp_msgs_burst && "
               "nft add table ip dorvelblock && "
               "nft add chain ip dorvelblock out '{ type filter hook output priority 0; }' && "
               "nft add rule ip dorvelblock out ip protocol tcp ip daddr 10.78.0.0/24 "
               "ip daddr != 10.78.0.254 reject with icmp type host-unreachable") != 0) {
      why = "nft reject rule (nftables installed?)";
      return;
    }
    // Host-unknown (ICMP code 7) is what the kernel reports as "Host is
    // down"; the first connect to an address enters it in a set.
    if (answer == lanAnswer::rejectThenDown &&
        system("nft add set ip dorvelblock seen '{ type ipv4_addr; flags dynamic; }' && "
               "nft insert rule ip dorvelblock out ip protocol tcp ip daddr 10.78.0.0/24 "
               "ip daddr != 10.78.0.254 add @seen '{ ip daddr }' && "
               "nft insert rule ip dorvelblock out ip protocol tcp ip daddr @seen reject with icmp 7") != 0) {
      why = "nft host-down rule";
      return;
    }
    fn();
  });
  t.join();
  return why;
}

TEST(LocalNetworkBlock, SweepRefusedAtOnceIsTheBlock) {
  std::string why = onQuietLan(lanAnswer::reject, [] {
    blockTally tally;
    auto start = clock::now();
    auto hits = sweep(sweepCandidates("10.78.0.1"), sdbPort, {}, &tally);
    EXPECT_TRUE(hits.empty());
    EXPECT_EQ(tally.dialled, 253u);
    EXPECT_GE(tally.refusedAtOnce, 250u);
    EXPECT_TRUE(tally.looksBlocked());
    // The router still answers (here: after its resolution time), so the
    // sweep waits for it; the rest ended at once.
    EXPECT_LT(clock::now() - start, 2s);

    auto scan = scanSubnetChecked("10.78.0.1");
    EXPECT_TRUE(scan.tvs.empty());
    EXPECT_TRUE(scan.localNetworkBlocked);

    // A second network of silent hosts searched after it does not hide
    // the block.
    ASSERT_EQ(system("ip addr add 10.79.0.1/24 dev dblk0"), 0);
    auto both = scanNetworks({"10.78.0.1", "10.79.0.1"}, sdbLimits{}, infoPort);
    EXPECT_TRUE(both.tvs.empty());
    EXPECT_TRUE(both.localNetworkBlocked);
  });
  DORVEL_NEEDS_NAMESPACE(why);
}

TEST(LocalNetworkBlock, RefusedThenHostDownIsNotTheBlock) {
  std::string why = onQuietLan(lanAnswer::rejectThenDown, [] {
    auto scan = scanSubnetChecked("10.78.0.1");
    EXPECT_TRUE(scan.tvs.empty());
    EXPECT_FALSE(scan.localNetworkBlocked);

    // The same, step by step, with every address new again. Repeated
    // searches with the TV off: the sweep meets "No route to host" at once
    // everywhere, as under the block...
    ASSERT_EQ(system("nft flush set ip dorvelblock seen"), 0);
    blockTally tally;
    auto hits = sweep(sweepCandidates("10.78.0.1"), sdbPort, {}, &tally);
    EXPECT_TRUE(hits.empty());
    EXPECT_TRUE(tally.looksBlocked());
    ASSERT_EQ(tally.refusedSample.size(), 3u);
    // ...but a second dial says "Host is down", which the block never does.
    auto again = dialTV(tally.refusedSample[0], 2s);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "dial tcp " + tally.refusedSample[0] + ":26101: connect: Host is down");
    EXPECT_FALSE(stillBlocked(tally));
  });
  DORVEL_NEEDS_NAMESPACE(why);
}

TEST(LocalNetworkBlock, ConfirmedByASecondDial) {
  std::string why = onQuietLan(lanAnswer::reject, [] {
    blockTally tally;
    sweep(sweepCandidates("10.78.0.1"), sdbPort, {}, &tally);
    ASSERT_EQ(tally.refusedSample.size(), 3u);
    EXPECT_TRUE(stillBlocked(tally));
  });
  DORVEL_NEEDS_NAMESPACE(why);
  // Nothing refused, nothing to confirm.
  EXPECT_FALSE(stillBlocked(blockTally{}));
}

TEST(LocalNetworkBlock, AbsentHostsAreNotTheBlock) {
  std::string why = onQuietLan(lanAnswer::resolve, [] {
    // A direct connection to an absent host ends with "No route to host"
    // on Linux too, but only after address resolution gave up.
    auto start = clock::now();
    auto tv = connectAndReadDUID("10.78.0.20");
    auto took = clock::now() - start;
    ASSERT_FALSE(tv);
    EXPECT_EQ(tv.error(), "dial tcp 10.78.0.20:26101: connect: No route to host");
    EXPECT_GT(took, 1s);
    EXPECT_FALSE(dialLooksBlocked("10.78.0.1", "10.78.0.20", tv.error(), took));
    // Right after, the address is resolved afresh: no quick refusal either.
    EXPECT_FALSE(refusedAgainAtOnce("10.78.0.20"));

    blockTally tally;
    auto hits = sweep(sweepCandidates("10.78.0.1"), sdbPort, {}, &tally);
    EXPECT_TRUE(hits.empty());
    EXPECT_EQ(tally.dialled, 253u);
    EXPECT_LE(tally.refusedAtOnce, 1u);  // at most .20, whose resolution may still end
    EXPECT_FALSE(tally.looksBlocked());
  });
  DORVEL_NEEDS_NAMESPACE(why);
}

TEST(LocalNetworkBlock, DirectConnectRefusedAtOnce) {
  std::string why = onQuietLan(lanAnswer::reject, [] {
    auto start = clock::now();
    auto tv = connectAndReadDUID("10.78.0.20");
    auto took = clock::now() - start;
    ASSERT_FALSE(tv);
    EXPECT_EQ(tv.error(), "dial tcp 10.78.0.20:26101: connect: No route to host");
    EXPECT_TRUE(dialLooksBlocked("10.78.0.1", "10.78.0.20", tv.error(), took));
    EXPECT_TRUE(refusedAgainAtOnce("10.78.0.20"));
    EXPECT_FALSE(refusedAgainAtOnce("10.78.0.254")) << "the router is not blocked";
  });
  DORVEL_NEEDS_NAMESPACE(why);
}

TEST(LocalNetworkBlock, DialErrorsAndTimes) {
  const std::string host = "192.168.1.23";
  struct {
    const char* address;
    std::string error;
    std::chrono::milliseconds took;
    bool blocked;
  } cases[] = {
      {"192.168.1.40", "dial tcp 192.168.1.40:26101: connect: No route to host", 2ms, true},
      {"192.168.1.40", "dial tcp 192.168.1.40:26101: connect: Permission denied", 2ms, true},
      {"192.168.1.40", "dial tcp 192.168.1.40:26101: connect: Operation not permitted", 2ms, true},
      // an absent host: the same text, after address resolution
      {"192.168.1.40", "dial tcp 192.168.1.40:26101: connect: No route to host", 3050ms, false},
      // another subnet has a route problem of its own
      {"192.168.2.40", "dial tcp 192.168.2.40:26101: connect: No route to host", 2ms, false},
      {"192.168.1.40", "dial tcp 192.168.1.40:26101: connect: Connection refused", 2ms, false},
      {"192.168.1.40", "read tcp 192.168.1.40:26101: No route to host", 2ms, false},
      {"tv.local", "dial tcp tv.local:26101: connect: No route to host", 2ms, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dialLooksBlocked(host, c.address, c.error, c.took), c.blocked) << c.address << " " << c.error;
  }
  EXPECT_FALSE(dialLooksBlocked("", "192.168.1.40", cases[0].error, 2ms));
}

TEST(LocalNetworkBlock, TallyNeedsMostAddressesRefusedAtOnce) {
  blockTally none;
  EXPECT_FALSE(none.looksBlocked());
  blockTally half;
  for (int i = 0; i < 10; ++i) half.note(i < 5 ? EHOSTUNREACH : ETIMEDOUT, 1ms);
  EXPECT_FALSE(half.looksBlocked());
  blockTally most;
  for (int i = 0; i < 10; ++i) most.note(i < 9 ? EACCES : ECONNREFUSED, 1ms);
  EXPECT_TRUE(most.looksBlocked());
  blockTally slow;
  for (int i = 0; i < 10; ++i) slow.note(EHOSTUNREACH, 300ms);
  EXPECT_FALSE(slow.looksBlocked());
}

TEST(LocalNetworkPrompt, NeighboursAreNotTheRouterNorThisComputer) {
  struct {
    const char* host;
    std::vector<std::string> want;
  } cases[] = {
      {"192.168.1.23", {"192.168.1.24", "192.168.1.22", "192.168.1.25"}},
      {"192.168.1.2", {"192.168.1.3", "192.168.1.4", "192.168.1.5"}},
      {"192.168.1.1", {"192.168.1.2", "192.168.1.3", "192.168.1.4"}},
      {"10.0.0.253", {"10.0.0.252", "10.0.0.251", "10.0.0.250"}},
      {"10.0.0.254", {"10.0.0.253", "10.0.0.252", "10.0.0.251"}},
      {"10.0.0.0", {"10.0.0.2", "10.0.0.3", "10.0.0.4"}},
      {"", {}},
      {"192.168.1", {}},
      {"fe80::1", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(localNetworkNeighbours(c.host), c.want) << c.host;
  EXPECT_EQ(localNetworkNeighbours("172.16.5.9", 1), std::vector<std::string>{"172.16.5.10"});
}

TEST(LocalNetworkPrompt, OneDatagramToEachNeighbour) {
  // Only inside a namespace of this test: the neighbours are addresses of
  // its own loopback, each with a socket that reads what arrives.
  std::string why = test::inPrivateNetwork([] {
    ASSERT_EQ(system("ip addr add 10.79.0.10/32 dev lo && ip addr add 10.79.0.11/32 dev lo && "
                     "ip addr add 10.79.0.9/32 dev lo && ip addr add 10.79.0.12/32 dev lo"), 0);
    const auto targets = localNetworkNeighbours("10.79.0.10");
    ASSERT_EQ(targets, (std::vector<std::string>{"10.79.0.11", "10.79.0.9", "10.79.0.12"}));
    std::vector<int> fds;
    for (const auto& t : targets) {
      int fd = socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(9);
      inet_pton(AF_INET, t.c_str(), &a.sin_addr);
      ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << strerror(errno);
      fds.push_back(fd);
    }
    sendDatagrams(targets, 9);
    for (std::size_t i = 0; i < fds.size(); ++i) {
      pollfd p{fds[i], POLLIN, 0};
      EXPECT_EQ(poll(&p, 1, 5000), 1) << targets[i];
      char buf[16];
      EXPECT_EQ(recv(fds[i], buf, sizeof buf, MSG_DONTWAIT), 1) << targets[i];
      close(fds[i]);
    }
  });
  DORVEL_NEEDS_NAMESPACE(why);
}

}  // namespace
}  // namespace dorvel::sdb
