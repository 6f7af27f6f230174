// The search over the whole of this computer's networks: swept as their
// masks say, side by side, and a TV that should accept SDB dialled again
// before it is said to refuse. Against simulated TVs on 127.0.x.y and on
// veth links, each test in a network namespace of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "sdb/discovery.h"
#include "sdb/probe.h"
#include "sdb/test_support.h"

namespace dorvel::sdb {
namespace {

const std::string sdbAt = ":" + std::to_string(sdbPort);
const std::string infoAt = ":" + std::to_string(infoPort);

bool sh(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

TEST(Networks, CandidatesFollowTheMaskUpToASlash22OwnSlash24First) {
  const struct {
    lanNetwork net;
    std::size_t count;
    std::vector<std::pair<std::size_t, std::string>> at;  // index, address
    std::vector<std::string> never;
  } cases[] = {
      // A /24 as ever: .1 to .254 without this computer.
      {{"192.168.1.23", 24}, 253, {{0, "192.168.1.1"}, {252, "192.168.1.254"}}, {"192.168.1.23", "192.168.1.0"}},
      // A /23: this computer's /24 whole first, then the other half, whose
      // .0 and .255 are ordinary addresses inside the network.
      {{"192.168.1.23", 23},
       509,
       {{0, "192.168.1.0"}, {22, "192.168.1.22"}, {23, "192.168.1.24"}, {253, "192.168.1.254"},
        {254, "192.168.0.1"}, {508, "192.168.0.255"}},
       {"192.168.1.23", "192.168.0.0", "192.168.1.255", "192.168.2.1"}},
      // A /22: 1022 addresses but this computer's own.
      {{"10.0.5.7", 22},
       1021,
       {{0, "10.0.5.0"}, {255, "10.0.4.1"}, {1020, "10.0.7.254"}},
       {"10.0.4.0", "10.0.7.255", "10.0.8.1", "10.0.3.255"}},
      // Wider masks are cut to the /22 around this computer's address, where
      // only the wider network's own address is left out.
      // Its edges are ordinary addresses of the wider network.
      {{"10.0.5.7", 16}, 1023, {{0, "10.0.5.0"}, {1022, "10.0.7.255"}}, {"10.0.8.0", "10.0.3.255"}},
      {{"172.16.200.9", 8}, 1023, {{0, "172.16.200.0"}, {255, "172.16.201.0"}}, {"172.16.204.0"}},
      {{"10.0.1.7", 8}, 1022, {{0, "10.0.1.0"}, {255, "10.0.0.1"}}, {"10.0.0.0", "10.0.4.0"}},
      // Narrower ones as they are.
      {{"192.168.1.130", 25}, 125, {{0, "192.168.1.129"}, {124, "192.168.1.254"}}, {"192.168.1.128", "192.168.1.1"}},
      {{"192.168.1.5", 30}, 1, {{0, "192.168.1.6"}}, {"192.168.1.4", "192.168.1.7"}},
      // Masks no network has: as a /24.
      {{"192.168.1.23", 31}, 253, {}, {}},
      {{"192.168.1.23", -1}, 253, {}, {}},
      // No address, or none of IPv4: nothing.
      {{"", 24}, 0, {}, {}},
      {{"192.168.1", 24}, 0, {}, {}},
      {{"fe80::1", 64}, 0, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.net.HostIP + "/" + std::to_string(c.net.Prefix));
    auto got = sweepCandidates(c.net);
    ASSERT_EQ(got.size(), c.count);
    for (const auto& [i, address] : c.at) EXPECT_EQ(got[i], address) << i;
    for (const std::string& n : c.never) EXPECT_EQ(std::ranges::count(got, n), 0) << n;
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()).size(), got.size()) << "an address twice";
    for (const std::string& a : got) EXPECT_TRUE(onNetwork(c.net, a)) << a;
  }
  // Networks that overlap are one: the first one given stands.
  auto nets = sweptNetworks({{"10.0.5.7", 22}, {"10.0.6.1", 24}, {"", 24}, {"10.1.0.1", 24}, {"10.2.0.1", 24},
                             {"10.3.0.1", 24}});
  ASSERT_EQ(nets.size(), maxNetworks);
  EXPECT_EQ(nets[0].HostIP, "10.0.5.7");
  EXPECT_EQ(nets[1].HostIP, "10.1.0.1");
  EXPECT_EQ(nets[2].HostIP, "10.2.0.1");
}

TEST(Networks, ATVAnywhereInTheMaskIsFoundAndNothingOutsideIsDialled) {
  std::string why = test::inPrivateNetwork([] {
    // The whole 127/8 answers on loopback, so any mask can be tried on it.
    auto otherHalf = std::make_unique<tvsim::process>(std::vector<std::string>{"--banner", "device::Salon", "--duid", "1.0#SALON"},
                                                      "127.0.1.20" + sdbAt);
    auto farEnd = std::make_unique<tvsim::process>(std::vector<std::string>{"--banner", "device::Mutfak", "--duid", "1.0#MUTFAK"},
                                                   "127.0.3.200" + sdbAt);
    tvsim::process outside({"--banner", "device::Komsu", "--duid", "1.0#KOMSU"}, "127.0.4.5" + sdbAt);
    // Developer Mode off in the far part of the /22: it refuses SDB and is
    // asked on its info endpoint all the same.
    tvsim::process off({"--no-sdb", "--info", "127.0.2.9" + infoAt, "--dev-mode", "0", "--tv-name", "[TV] Oda"}, "-");

    auto ips = [](const scanOutcome& o) {
      std::vector<std::string> v;
      for (const auto& tv : o.tvs) v.push_back(tv.IP);
      std::ranges::sort(v);
      return v;
    };
    scanOutcome slash24 = scanLANs({{"127.0.0.1", 24}}, sdbLimits{}, infoPort);
    EXPECT_TRUE(slash24.tvs.empty());
    scanOutcome slash23 = scanLANs({{"127.0.0.1", 23}}, sdbLimits{}, infoPort);
    EXPECT_EQ(ips(slash23), (std::vector<std::string>{"127.0.1.20"}));
    EXPECT_EQ(slash23.hostIP, "127.0.0.1");
    scanOutcome slash22 = scanLANs({{"127.0.0.1", 22}}, sdbLimits{}, infoPort);
    EXPECT_EQ(ips(slash22), (std::vector<std::string>{"127.0.1.20", "127.0.3.200"}));
    scanOutcome slash8 = scanLANs({{"127.0.0.1", 8}}, sdbLimits{}, infoPort);
    EXPECT_EQ(ips(slash8), (std::vector<std::string>{"127.0.1.20", "127.0.3.200"}));
    EXPECT_TRUE(outside.lines(" ACCEPT ").empty()) << "an address outside the /22 was dialled";

    // Nothing gives a DUID: the info questions reach the far part too.
    tvsim::process locked({"--locked"}, "127.0.2.50" + sdbAt);
    otherHalf.reset();
    farEnd.reset();
    // One that takes the SDB connect and never answers its handshake: the
    // probe drops it, and its info is asked for.
    tvsim::process mute({"--fault", "silent", "--info", "127.0.3.77" + infoAt, "--dev-ip", "10.9.9.9"},
                        "127.0.3.77" + sdbAt);
    sdbLimits quick;
    quick.probeDeadline = std::chrono::milliseconds(1000);
    scanOutcome noDUID = scanLANs({{"127.0.0.1", 22}}, quick, infoPort);
    ASSERT_EQ(noDUID.tvs.size(), 1u);
    EXPECT_EQ(noDUID.tvs[0].IP, "127.0.2.50");
    ASSERT_EQ(noDUID.tvsWithoutSDB.size(), 2u);
    EXPECT_EQ(noDUID.tvsWithoutSDB[0].IP, "127.0.2.9");
    EXPECT_EQ(noDUID.tvsWithoutSDB[0].DeveloperMode, false);
    EXPECT_EQ(noDUID.tvsWithoutSDB[1].IP, "127.0.3.77");
    EXPECT_EQ(noDUID.tvsWithoutSDB[1].DeveloperIP, "10.9.9.9");
  });
  DORVEL_NEEDS_NAMESPACE(why);
}

// Connects of this thread's network namespace still waiting for an answer,
// per /16 of the remote address ("0A3D" for 10.61.x.y).
std::map<std::string, int> pendingByNetwork() {
  std::ifstream in("/proc/thread-self/net/tcp");
  std::string line;
  std::getline(in, line);
  std::set<std::string> seen;
  std::map<std::string, int> out;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string slot, local, remote, state;
    f >> slot >> local >> remote >> state;
    // The table holds addresses as little-endian hex: 10.61.x.y is
    // "yyxx3D0A".
    if (state == "02" && seen.insert(local + ">" + remote).second) ++out[remote.substr(4, 4)];
  }
  return out;
}

TEST(Networks, ThreeNetworksAreSweptSideBySideEachWithinItsOwn48) {
  std::string why = test::inPrivateNetwork([] {
    // Three silent LANs: veth pairs whose far ends have no address.
    for (const std::string n : {"1", "2", "3"})
      ASSERT_TRUE(sh("ip link add dn" + n + " type veth peer name dp" + n + " && ip addr add 10.6" + n +
                     ".0.1/24 dev dn" + n + " && ip link set dn" + n + " up && ip link set dp" + n + " up"));
    std::atomic<bool> done = false;
    std::vector<std::vector<std::string>> hits;
    std::thread sweeper([&] {
      hits = sweepGroups({sweepCandidates("10.61.0.1"), sweepCandidates("10.62.0.1"), sweepCandidates("10.63.0.1")},
                         sdbPort);
      done = true;
    });
    std::map<std::string, int> most;
    int mostAtOnce = 0;
    while (!done) {
      auto a = pendingByNetwork(), b = pendingByNetwork();
      int sum = 0;
      for (auto& [net, n] : a) {
        // A real excess shows in two readings.
        const int both = std::min(n, b[net]);
        most[net] = std::max(most[net], both);
        sum += both;
      }
      mostAtOnce = std::max(mostAtOnce, sum);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    sweeper.join();
    ASSERT_EQ(hits.size(), 3u);
    for (const auto& h : hits) EXPECT_TRUE(h.empty());
    ASSERT_EQ(most.size(), 3u);
    for (const auto& [net, n] : most) {
      EXPECT_LE(n, 48) << net;
      EXPECT_GE(n, 40) << net << ": the sweep should keep its slots busy";
    }
    EXPECT_GT(mostAtOnce, 96) << "the networks were not swept side by side";
    EXPECT_TRUE(pendingByNetwork().empty()) << "sockets left behind";
  });
  DORVEL_NEEDS_NAMESPACE(why);
}

// Descriptors in use by this process now.
int openDescriptors() {
  int n = 0;
  for (int fd = 0; fd < 4096; ++fd)
    if (fcntl(fd, F_GETFD) != -1) ++n;
  return n;
}

TEST(Networks, ASweepShortOfDescriptorsWaitsForThemAndMissesNothing) {
  std::string why = test::inPrivateNetwork([] {
    for (const std::string n : {"1", "2"})
      ASSERT_TRUE(sh("ip link add de" + n + " type veth peer name df" + n + " && ip addr add 10.7" + n +
                     ".0.1/24 dev de" + n + " && ip link set de" + n + " up && ip link set df" + n + " up"));
    tvsim::process tv({}, "127.0.0.200" + sdbAt);
    // Room for 100 sockets: the two silent networks alone would hold 96,
    // and loopback's 48 more cannot all be had.
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit tight = old;
    tight.rlim_cur = static_cast<rlim_t>(openDescriptors() + 100);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    std::vector<blockTally> tallies;
    auto hits = sweepGroups({sweepCandidates("10.71.0.1"), sweepCandidates("10.72.0.1"), sweepCandidates("127.0.0.1")},
                            sdbPort, {}, &tallies);
    setrlimit(RLIMIT_NOFILE, &old);
    ASSERT_EQ(hits.size(), 3u);
    EXPECT_EQ(hits[2], (std::vector<std::string>{"127.0.0.200"}));
    // Every address came to its end.
    for (const blockTally& t : tallies) EXPECT_EQ(t.dialled, 253u);
  });
  DORVEL_NEEDS_NAMESPACE(why);
}

TEST(Networks, ATVThatShouldAcceptSDBIsDialledAgainBeforeItIsSaidToRefuse) {
  std::string why = test::inPrivateNetwork([] {
    // Right settings but SDB really shut: the line stays.
    tvsim::process shut({"--no-sdb", "--info", "127.0.0.30" + infoAt, "--dev-ip", "127.0.0.1"}, "-");
    // Another host named: never dialled again.
    tvsim::process other({"--no-sdb", "--info", "127.0.0.40" + infoAt, "--dev-ip", "192.168.1.9"}, "-");

    // Its listen queue is full for its first 0.8 s: the sweep's connect
    // misses it as a lost SYN would, a second dial with 2 s reaches it with
    // its retransmitted SYN. Started last, so that the search begins at once.
    auto late = std::make_unique<tvsim::process>(
        std::vector<std::string>{"--slow-accept", "800", "--banner", "device::Salon", "--duid", "1.0#SALON",
                                 "--info", "127.0.0.20" + infoAt, "--dev-ip", "127.0.0.1"},
        "127.0.0.20" + sdbAt);
    scanOutcome out = scanLANs({{"127.0.0.1", 24}}, sdbLimits{}, infoPort);
    ASSERT_EQ(out.tvs.size(), 1u);
    EXPECT_EQ(out.tvs[0].IP, "127.0.0.20");
    EXPECT_EQ(out.tvs[0].DUID, "1.0#SALON");
    EXPECT_EQ(out.hostIP, "127.0.0.1");
    // A TV was found: the others' info is not reported, as after any
    // search that finds one.
    EXPECT_TRUE(out.tvsWithoutSDB.empty());
    // Named by that one answer, which is not asked for again.
    EXPECT_FALSE(out.tvs[0].Name.empty());
    EXPECT_EQ(late->lines(" INFO GET ").size(), 1u);

    // Without the late TV the one that really refuses keeps its line.
    late.reset();
    out = scanLANs({{"127.0.0.1", 24}}, sdbLimits{}, infoPort);
    EXPECT_TRUE(out.tvs.empty());
    ASSERT_EQ(out.tvsWithoutSDB.size(), 2u);
    EXPECT_EQ(out.tvsWithoutSDB[0].IP, "127.0.0.30");
    EXPECT_EQ(out.tvsWithoutSDB[1].IP, "127.0.0.40");
  });
  DORVEL_NEEDS_NAMESPACE(why);
}

TEST(Networks, ATypedAddressThatShouldAcceptSDBIsDialledOnceMore) {
  std::string why = test::inPrivateNetwork([] {
    tvsim::process late({"--slow-accept", "800", "--banner", "device::Salon", "--duid", "1.0#SALON", "--info",
                         "127.0.0.20" + infoAt, "--dev-ip", "127.0.0.1"},
                        "127.0.0.20" + sdbAt);
    tvsim::process shut({"--no-sdb", "--info", "127.0.0.30" + infoAt, "--dev-ip", "127.0.0.1"}, "-");
    tvsim::process off({"--no-sdb", "--info", "127.0.0.40" + infoAt, "--dev-mode", "0"}, "-");
    const std::string timedOut = "i/o timeout";
    connectDiagnosis d = diagnoseConnect("127.0.0.20", "dial tcp 127.0.0.20:26101: " + timedOut, infoPort);
    ASSERT_TRUE(d.secondTry.has_value());
    ASSERT_TRUE(d.secondTry->has_value()) << d.secondTry->error();
    EXPECT_EQ((*d.secondTry)->DUID, "1.0#SALON");
    EXPECT_FALSE(d.info.has_value());

    const std::string refused = "dial tcp 127.0.0.30:26101: connect: " + std::string(std::strerror(ECONNREFUSED));
    d = diagnoseConnect("127.0.0.30", refused, infoPort);
    EXPECT_FALSE(d.secondTry.has_value());
    ASSERT_TRUE(d.info.has_value());
    EXPECT_EQ(d.info->DeveloperIP, "127.0.0.1");

    // Developer Mode off: the info decides at once, nothing is dialled again.
    const auto start = clock::now();
    d = diagnoseConnect("127.0.0.40", refused, infoPort);
    EXPECT_FALSE(d.secondTry.has_value());
    EXPECT_TRUE(d.info.has_value());
    EXPECT_LT(clock::now() - start, std::chrono::milliseconds(1500));
  });
  DORVEL_NEEDS_NAMESPACE(why);
}

// A link that loses packets at random: a TV set up right must never come
// out of a first search as refusing SDB. The loss is nftables' random drop
// of the TV's packets both ways on loopback.
void lossySearches(int percent, int searches, int falseVerdictsAllowed, int missesAllowed) {
  std::string why = test::inPrivateNetwork([&] {
    const std::string n = std::to_string(percent);
    if (!sh("nft add table ip loss && "
            "nft add chain ip loss in '{ type filter hook input priority 0; }' && "
            "nft add rule ip loss in ip saddr 127.0.0.20 numgen random mod 100 '<' " + n + " drop && "
            "nft add rule ip loss in ip daddr 127.0.0.20 numgen random mod 100 '<' " + n + " drop"))
      GTEST_SKIP() << "nft could not set up the lossy link";
    tvsim::process tv({"--banner", "device::Salon", "--duid", "1.0#SALON", "--info", "127.0.0.20" + infoAt,
                       "--dev-ip", "127.0.0.1"},
                      "127.0.0.20" + sdbAt);
    int found = 0, blamed = 0;
    for (int i = 0; i < searches; ++i) {
      scanOutcome out = scanLANs({{"127.0.0.1", 24}}, sdbLimits{}, infoPort);
      if (!out.tvsWithoutSDB.empty()) ++blamed;
      if (!out.tvs.empty() && out.tvs[0].DUID == "1.0#SALON") ++found;
    }
    EXPECT_LE(blamed, falseVerdictsAllowed) << "searches that said the TV refuses SDB";
    // Every dial and the info question lost: missed, not blamed.
    EXPECT_GE(found, searches - missesAllowed);
  });
  DORVEL_NEEDS_NAMESPACE(why);
}

TEST(Networks, TwoPercentLossNeverGivesAFalseVerdict) { lossySearches(2, 20, 0, 1); }

// Ten per cent: the sweep's connect is lost in about one search of five,
// so the second dial is what keeps the verdict away; it too can lose its
// SYN twice (under 1 in 100 searches), which only the allowance covers.
TEST(Networks, TenPercentLossAlmostNeverGivesAFalseVerdict) { lossySearches(10, 20, 2, 20); }

}  // namespace
}  // namespace dorvel::sdb
