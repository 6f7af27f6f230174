// The scan against simulated TVs on 127.0.0.x:26101. It runs in a network
// namespace of its own (only loopback, nothing else listening), so other
// programs on this machine can neither disturb it nor be swept by it.
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "sdb/discovery.h"
#include "sdb/probe.h"
#include "sdb/test_support.h"

namespace dorvel::sdb {
namespace {

// Runs fn on a thread that has moved into a fresh network namespace with
// loopback up. Processes it starts live there too; the namespace goes away
// with them. Empty on success, else why it could not be made.
template <class F>
std::string inPrivateNetwork(F fn) {
  std::string why;
  std::thread t([&] {
    if (unshare(CLONE_NEWNET) != 0) {
      why = std::string("unshare(CLONE_NEWNET): ") + strerror(errno);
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

TEST(Scan, FindsTheTVsOnTheHostsSlash24) {
  std::string why = inPrivateNetwork([] {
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
    // Sweep connect plus probe each; the sweep sends nothing at all.
    for (auto* tv : {&tvA, &tvB, &silent}) {
      EXPECT_EQ(tv->lines(" ACCEPT ").size(), 2u);
      EXPECT_TRUE(tv->waitFor(" CLOSED", 2));
      EXPECT_EQ(tv->lines(" RECV CNXN ").size(), 1u);
      EXPECT_TRUE(tv->lines(" ERROR ").empty());
    }
  });
  if (!why.empty()) GTEST_SKIP() << "needs a private network namespace: " << why;
}

// Connects of this thread's network namespace still waiting for an answer.
int pendingConnects() {
  std::ifstream in("/proc/thread-self/net/tcp");
  std::string line;
  std::getline(in, line);  // heading
  int n = 0;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string slot, local, remote, state;
    f >> slot >> local >> remote >> state;
    if (state == "02") ++n;  // SYN_SENT
  }
  return n;
}

TEST(Scan, NeverMoreThan48ConnectsInFlight) {
  std::string why = inPrivateNetwork([] {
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
      most = std::max(most, pendingConnects());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    sweeper.join();
    EXPECT_TRUE(hits.empty());
    EXPECT_LE(most, 48);
    EXPECT_GE(most, 40) << "the sweep should keep its slots busy";
    EXPECT_EQ(pendingConnects(), 0) << "sockets left behind";
  });
  if (!why.empty()) GTEST_SKIP() << "needs a private network namespace: " << why;
}

}  // namespace
}  // namespace dorvel::sdb
