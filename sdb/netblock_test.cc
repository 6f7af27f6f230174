// The local-network block against an absent host, with the kernel made to
// answer like macOS does for a blocked app: a reject rule that sends "host
// unreachable" for the subnet, in a network namespace of the test's own.
#include "sdb/netblock.h"

#include <gtest/gtest.h>
#include <net/if.h>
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

// A LAN where nothing answers: 10.78.0.1/24 on one end of a veth pair whose
// other end has no address, in a fresh network namespace of this thread.
// With `blocked`, TCP to every address but the router (.254) is rejected at
// once with host-unreachable (TCP only: the rejection itself is an ICMP
// packet to our own address, which must pass). Empty on success, else why it could not be made.
template <class F>
std::string onQuietLan(bool blocked, F fn) {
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
    fn();
  });
  t.join();
  return why;
}

TEST(LocalNetworkBlock, SweepRefusedAtOnceIsTheBlock) {
  std::string why = onQuietLan(true, [] {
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
  });
  DORVEL_NEEDS_NAMESPACE(why);
}

TEST(LocalNetworkBlock, AbsentHostsAreNotTheBlock) {
  std::string why = onQuietLan(false, [] {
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
  std::string why = onQuietLan(true, [] {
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

}  // namespace
}  // namespace dorvel::sdb
