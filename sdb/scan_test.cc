// The scan against simulated TVs on 127.0.0.x:26101. It runs in a network
// namespace of its own (only loopback, nothing else listening), so other
// programs on this machine can neither disturb it nor be swept by it.
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "sdb/discovery.h"
#include "sdb/probe.h"
#include "sdb/test_support.h"

namespace dorvel::sdb {
namespace {

TEST(Scan, FindsTheTVsOnTheHostsSlash24) {
  std::string why = test::inPrivateNetwork([] {
    const std::string port = ":" + std::to_string(sdbPort);
    tvsim::process self({}, "127.0.0.1" + port);  // the host itself: must never be dialled
    tvsim::process tvA({"--banner", "device::Salon", "--duid", "1.0#SALON"}, "127.0.0.20" + port);
    tvsim::process tvB({"--banner", "device::Mutfak", "--duid", "", "--gadget", ""},
                       "127.0.0.30" + port);
    tvsim::process silent({"--fault", "silent"}, "127.0.0.40" + port);

    // Without a usable host address nothing is dialled at all.
    EXPECT_TRUE(scanSubnet("").empty());
    EXPECT_TRUE(scanSubnet("127").empty());
    for (auto* tv : {&self, &tvA, &tvB, &silent}) EXPECT_TRUE(tv->lines(" ACCEPT ").empty());

    std::vector<discoveredTV> found = scanSubnet("127.0.0.1");
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].IP, "127.0.0.20");
    EXPECT_EQ(found[0].Banner, "Salon");
    EXPECT_EQ(found[0].DUID, "1.0#SALON");
    EXPECT_EQ(found[1].IP, "127.0.0.30");
    EXPECT_EQ(found[1].Banner, "Mutfak");
    EXPECT_EQ(found[1].DUID, "");  // kept, with an empty DUID

    EXPECT_TRUE(self.lines(" ACCEPT ").empty()) << "the host's own address was dialled";
    // Sweep connect plus probe each; the sweep sends nothing at all. The
    // TV that answers its DUID reads with nothing is asked once more on a
    // fresh connection.
    for (auto* tv : {&tvA, &tvB, &silent}) {
      const std::size_t probes = tv == &tvB ? 2 : 1;
      EXPECT_EQ(tv->lines(" ACCEPT ").size(), 1 + probes);
      EXPECT_TRUE(tv->waitFor(" CLOSED", 1 + probes));
      EXPECT_EQ(tv->lines(" RECV CNXN ").size(), probes);
      EXPECT_TRUE(tv->lines(" ERROR ").empty());
    }
  });
  DORVEL_NEEDS_NAMESPACE(why);
}

// Connects of this thread's network namespace still waiting for an answer.
// The kernel writes this table in pieces while sockets come and go, so one
// socket can be listed twice in one reading: count each connection once.
int pendingConnects() {
  std::ifstream in("/proc/thread-self/net/tcp");
  std::string line;
  std::getline(in, line);  // heading
  std::set<std::string> pending;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string slot, local, remote, state;
    f >> slot >> local >> remote >> state;
    if (state == "02") pending.insert(local + ">" + remote);  // SYN_SENT
  }
  return static_cast<int>(pending.size());
}

TEST(Scan, NeverMoreThan48ConnectsInFlight) {
  std::string why = test::inPrivateNetwork([] {
    // A LAN where nothing answers: 10.77.0.1/24 on one end of a veth pair
    // whose other end has no address. Every connect waits for its timeout.
    ASSERT_EQ(system("ip link add dscan0 type veth peer name dscan1 && "
                     "ip addr add 10.77.0.1/24 dev dscan0 && "
                     "ip link set dscan0 up && ip link set dscan1 up"),
              0);
    std::atomic<bool> done = false;
    std::vector<std::string> hits;
    std::thread sweeper([&] {
      hits = sweep(sweepCandidates("10.77.0.1"), sdbPort);
      done = true;
    });
    int most = 0;
    while (!done) {
      // A socket closed and its successor opened while the table is being
      // written can both show in one reading; a real excess shows in two.
      most = std::max(most, std::min(pendingConnects(), pendingConnects()));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    sweeper.join();
    EXPECT_TRUE(hits.empty());
    EXPECT_LE(most, 48);
    EXPECT_GE(most, 40) << "the sweep should keep its slots busy";
    EXPECT_EQ(pendingConnects(), 0) << "sockets left behind";
  });
  DORVEL_NEEDS_NAMESPACE(why);
}

// TVs on 127.0.0.x:26101 whose listen queue is full for a while (see
// tvsim --slow-accept): a sweep connect to one freed at once completes with
// the first retransmitted SYN, about 1 s in; to one freed after 2.5 s, about
// 3 s in.
const std::string slowlyFreed = "300", verySlowlyFreed = "2500";

TEST(Sweep, HitsInTheOrderTheirConnectsSucceedWithinTheAttemptLimit) {
  std::string why = test::inPrivateNetwork([] {
    const std::string port = ":" + std::to_string(sdbPort);
    tvsim::process late({"--slow-accept", slowlyFreed}, "127.0.0.10" + port);
    tvsim::process prompt({}, "127.0.0.20" + port);
    tvsim::process tooLate({"--slow-accept", verySlowlyFreed}, "127.0.0.30" + port);
    // 420 ms per attempt, scaled to 2.1 s: between the two slow ones.
    sweepLimits limits;
    limits.perConnect *= 5;
    auto hits = sweep({"127.0.0.10", "127.0.0.20", "127.0.0.30"}, sdbPort, limits);
    EXPECT_EQ(hits, (std::vector<std::string>{"127.0.0.20", "127.0.0.10"}));
    EXPECT_EQ(pendingConnects(), 0) << "sockets left behind";
  });
  DORVEL_NEEDS_NAMESPACE(why);
}

TEST(Sweep, TheWholeSweepIsCutOffAndItsPendingConnectsAbandoned) {
  std::string why = test::inPrivateNetwork([] {
    const std::string port = ":" + std::to_string(sdbPort);
    tvsim::process late({"--slow-accept", slowlyFreed}, "127.0.0.10" + port);
    tvsim::process tooLate({"--slow-accept", verySlowlyFreed}, "127.0.0.30" + port);
    // The 6 s for the whole sweep scaled to 2 s; each attempt may take all 6.
    sweepLimits limits;
    limits.perConnect = limits.whole;
    limits.whole /= 3;
    auto hits = sweep({"127.0.0.10", "127.0.0.30"}, sdbPort, limits);
    EXPECT_EQ(hits, (std::vector<std::string>{"127.0.0.10"}));
    // The connect still pending was closed, not left to finish on its own.
    EXPECT_EQ(pendingConnects(), 0) << "sockets left behind";
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // past the TV's retransmission
    EXPECT_TRUE(tooLate.lines(" ACCEPT ").empty());
  });
  DORVEL_NEEDS_NAMESPACE(why);
}

}  // namespace
}  // namespace dorvel::sdb
