// Asking the info endpoints of TVs that do not answer on SDB, and what the
// search and a typed address make of it: against simulated TVs on
// 127.0.0.x (and other networks) inside a network namespace of the test's
// own.
#include "sdb/infosweep.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

#include "sdb/discovery.h"
#include "sdb/probe.h"
#include "sdb/test_support.h"

namespace dorvel::sdb {
namespace {

const std::string sdbAt = ":" + std::to_string(sdbPort);
const std::string infoAt = ":" + std::to_string(infoPort);

// A TV on 127.0.0.<n> that answers only on its info endpoint.
std::unique_ptr<tvsim::process> infoOnly(int n, std::vector<std::string> args) {
  std::vector<std::string> all = {"--no-sdb", "--info", "127.0.0." + std::to_string(n) + infoAt};
  all.insert(all.end(), args.begin(), args.end());
  return std::make_unique<tvsim::process>(all, "-");
}

TEST(ScanWithoutSDB, EachTVThatAnswersOnItsInfoEndpointIsReported) {
  std::string why = test::inPrivateNetwork([] {
    auto off = infoOnly(20, {"--dev-mode", "0", "--tv-name", "[TV] Salon", "--model", "UE55TU8000"});
    auto otherHost = infoOnly(30, {"--dev-ip", "192.168.1.50", "--tv-name", "[TV] Mutfak"});
    auto rightHost = infoOnly(40, {"--dev-ip", "127.0.0.1", "--tv-name", "[TV] Yatak Odası"});
    auto malformed = infoOnly(50, {"--info-fault", "malformed"});
    auto endless = infoOnly(60, {"--info-fault", "endless"});
    auto flood = infoOnly(70, {"--info-fault", "flood"});
    auto stall = infoOnly(80, {"--info-fault", "stall"});
    auto noDevice = infoOnly(90, {"--info-fault", "no-device"});
    auto controls = infoOnly(200, {"--tv-name", "[TV]\\x01Oturma\\tOdası\\x1f", "--dev-mode", "0"});

    // The answers' limit scaled down so that the endless ones end soon.
    sdbLimits limits;
    infoLimits info;
    info.answerWithin = std::chrono::milliseconds(600);
    auto out = askTVs(sweepCandidates("127.0.0.1"), infoPort, limits.sweep, info);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].IP, "127.0.0.20");
    EXPECT_EQ(out[0].Name, "[TV] Salon");
    EXPECT_EQ(out[0].Model, "UE55TU8000");
    EXPECT_EQ(out[0].DeveloperMode, false);
    EXPECT_EQ(out[0].DeveloperIP, "0.0.0.0");
    EXPECT_EQ(out[0].HostIP, "127.0.0.1");  // this computer's side of the connection
    EXPECT_EQ(out[1].IP, "127.0.0.30");
    EXPECT_EQ(out[1].DeveloperMode, true);
    EXPECT_EQ(out[1].DeveloperIP, "192.168.1.50");
    EXPECT_EQ(out[2].IP, "127.0.0.40");
    EXPECT_EQ(out[2].Name, "[TV] Yatak Odası");
    EXPECT_EQ(out[2].DeveloperMode, true);
    EXPECT_EQ(out[2].DeveloperIP, "127.0.0.1");
    EXPECT_EQ(out[3].IP, "127.0.0.200");  // address order, not text order
    EXPECT_EQ(out[3].Name, "[TV] Oturma Odası");

    // Each was asked once; the endless answers were given up (the TV sees
    // the host go away), and nothing else was asked of them.
    for (auto* tv : {&off, &otherHost, &rightHost, &malformed, &endless, &flood, &stall, &noDevice, &controls}) {
      EXPECT_EQ((*tv)->lines(" INFO GET /api/v2/ HTTP/1.1").size(), 1u);
      EXPECT_EQ((*tv)->lines(" INFO ").size(), 1u);
    }
    EXPECT_TRUE(endless->waitFor(" INFO-ENDLESS "));
    EXPECT_TRUE(flood->waitFor(" INFO-ENDLESS "));
    EXPECT_TRUE(stall->waitFor(" INFO-CLOSED"));
  });
  DORVEL_NEEDS_NAMESPACE(why);
}

TEST(ScanWithoutSDB, TheSearchAsksOnlyWhenNoTVAnswersOnSDB) {
  std::string why = test::inPrivateNetwork([] {
    auto off = infoOnly(20, {"--dev-mode", "0", "--tv-name", "[TV] Salon"});
    {
      // Nobody on SDB: the info endpoints are asked.
      scanOutcome out = scanSubnetChecked("127.0.0.1");
      EXPECT_TRUE(out.tvs.empty());
      EXPECT_FALSE(out.localNetworkBlocked);
      ASSERT_EQ(out.tvsWithoutSDB.size(), 1u);
      EXPECT_EQ(out.tvsWithoutSDB[0].Name, "[TV] Salon");
      EXPECT_EQ(off->lines(" INFO GET ").size(), 1u);
    }
    {
      // A TV on SDB: found as ever, and no other info endpoint is asked;
      // the found TV's own is, once, for the name the user picks it by.
      tvsim::process tv({"--banner", "device::Salon", "--duid", "1.0#SALON", "--info", "127.0.0.30" + infoAt,
                         "--tv-name", "[TV]\\x01Salon"},
                        "127.0.0.30" + sdbAt);
      scanOutcome out = scanSubnetChecked("127.0.0.1");
      ASSERT_EQ(out.tvs.size(), 1u);
      EXPECT_EQ(out.tvs[0].DUID, "1.0#SALON");
      EXPECT_EQ(out.tvs[0].Name, "[TV] Salon");
      EXPECT_TRUE(out.tvsWithoutSDB.empty());
      EXPECT_EQ(off->lines(" INFO GET ").size(), 1u) << "asked again";
      EXPECT_EQ(tv.lines(" INFO GET ").size(), 1u);
      EXPECT_EQ(test::received(tv, "CNXN").size(), 1u);
      EXPECT_EQ(test::notes(tv, "OPEN"), std::vector<std::string>{"1 shell:0 getduid"});
    }
  });
  DORVEL_NEEDS_NAMESPACE(why);
}

// Several ready TVs: each is named by its info endpoint where it answers
// there; one that does not keeps no name, and a TV without its DUID (not
// one to install on) is not asked.
TEST(ScanNames, EachReadyTVIsNamedWhereItAnswers) {
  std::string why = test::inPrivateNetwork([] {
    tvsim::process salon({"--banner", "device::QE55Q80", "--duid", "1.0#SALON", "--info", "127.0.0.31" + infoAt,
                          "--tv-name", "[TV] Salon"},
                         "127.0.0.31" + sdbAt);
    tvsim::process mutfak({"--banner", "device::UE43TU7000", "--duid", "1.0#MUTFAK"}, "127.0.0.32" + sdbAt);
    tvsim::process noDUID({"--duid", "", "--gadget", "", "--info", "127.0.0.33" + infoAt, "--tv-name", "[TV] Yatak"},
                          "127.0.0.33" + sdbAt);
    scanOutcome out = scanSubnetChecked("127.0.0.1");
    ASSERT_EQ(out.tvs.size(), 3u);
    std::map<std::string, discoveredTV> by;
    for (const auto& tv : out.tvs) by[tv.IP] = tv;
    EXPECT_EQ(by["127.0.0.31"].Name, "[TV] Salon");
    EXPECT_EQ(by["127.0.0.31"].Banner, "QE55Q80");
    EXPECT_EQ(by["127.0.0.32"].Name, "");
    EXPECT_EQ(by["127.0.0.32"].Banner, "UE43TU7000");
    EXPECT_EQ(by["127.0.0.33"].Name, "");
    EXPECT_TRUE(noDUID.lines(" INFO").empty());
    EXPECT_EQ(salon.lines(" INFO GET ").size(), 1u);
  });
  DORVEL_NEEDS_NAMESPACE(why);
}

TEST(ScanWithoutSDB, ATypedAddressIsAskedOnce) {
  std::string why = test::inPrivateNetwork([] {
    auto other = infoOnly(30, {"--dev-ip", "10.0.0.5", "--tv-name", "[TV] Mutfak"});
    auto got = askTV("127.0.0.30");
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->IP, "127.0.0.30");
    EXPECT_EQ(got->DeveloperIP, "10.0.0.5");
    EXPECT_EQ(other->lines(" INFO GET ").size(), 1u);
    EXPECT_FALSE(askTV("127.0.0.31").has_value());  // refused
    EXPECT_FALSE(askTV("").has_value());            // this computer is no TV
    EXPECT_FALSE(askTV("tv.example").has_value());  // names are never looked up
  });
  DORVEL_NEEDS_NAMESPACE(why);
}

// Runs a shell command inside the test's namespace (the child process
// inherits the calling thread's namespace).
bool sh(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

TEST(ScanWithoutSDB, ATVWithoutDUIDIsNotFoundAndDoesNotStopTheQuestions) {
  std::string why = test::inPrivateNetwork([] {
    // SDB open, but the DUID reads answer nothing; its info endpoint is up.
    tvsim::process noDUID({"--duid", "", "--gadget", "", "--banner", "device::Salon", "--info", "127.0.0.30" + infoAt},
                          "127.0.0.30" + sdbAt);
    auto off = infoOnly(40, {"--dev-mode", "0", "--tv-name", "[TV] Mutfak"});
    scanOutcome out = scanSubnetChecked("127.0.0.1");
    ASSERT_EQ(out.tvs.size(), 1u);
    EXPECT_EQ(out.tvs[0].IP, "127.0.0.30");
    EXPECT_EQ(out.tvs[0].DUID, "");
    // The other TV's info is asked for all the same; the one whose SDB
    // answered is not: SDB is open there, whatever its info would say.
    ASSERT_EQ(out.tvsWithoutSDB.size(), 1u);
    EXPECT_EQ(out.tvsWithoutSDB[0].IP, "127.0.0.40");
    EXPECT_TRUE(noDUID.lines(" INFO GET ").empty());
    EXPECT_EQ(out.hostIP, "127.0.0.1");
  });
  DORVEL_NEEDS_NAMESPACE(why);
}

TEST(ScanWithoutSDB, ATypedAddressIsAskedOnlyWhenItsConnectFailed) {
  std::string why = test::inPrivateNetwork([] {
    auto off = infoOnly(30, {"--dev-mode", "0", "--tv-name", "[TV] Salon"});
    tvsim::process noDUID({"--duid", "", "--gadget", "", "--info", "127.0.0.40" + infoAt}, "127.0.0.40" + sdbAt);
    const std::string refused = std::strerror(ECONNREFUSED);
    const struct {
      const char* address;
      std::string error;
      bool asked, info, noTVThere;
    } cases[] = {
        {"127.0.0.30", "dial tcp 127.0.0.30:26101: connect: " + refused, true, true, false},
        {"127.0.0.31", "dial tcp 127.0.0.31:26101: connect: " + refused, false, false, true},
        {"127.0.0.31", "dial tcp 127.0.0.31:26101: i/o timeout", false, false, false},
        // SDB answered: its own error stands and nothing is asked.
        {"127.0.0.40", "TV bağlantısı kuruldu ancak DUID okunamadı ()", false, false, false},
        {"127.0.0.40", "TV SDB el sıkışmasına (CNXN) yanıt vermedi", false, false, false},
        {"127.0.0.40", "read tcp 127.0.0.40:26101: EOF", false, false, false},
        // A typed address that is no address is not dialled anywhere.
        {"127.0.0.030", "dial tcp 127.0.0.030:26101: lookup 127.0.0.030: Name or service not known", false, false,
         false},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.error);
      const std::size_t before = off->lines(" INFO GET ").size() + noDUID.lines(" INFO GET ").size();
      connectDiagnosis d = diagnoseConnect(c.address, c.error);
      EXPECT_EQ(d.info.has_value(), c.info);
      EXPECT_EQ(d.noTVThere, c.noTVThere);
      EXPECT_EQ(off->lines(" INFO GET ").size() + noDUID.lines(" INFO GET ").size() - before, c.asked ? 1u : 0u);
    }
    // The whole way: a typed address where SDB answers without a DUID.
    auto tv = connectAndReadDUID("127.0.0.40");
    ASSERT_FALSE(tv.has_value());
    EXPECT_FALSE(diagnoseConnect("127.0.0.40", tv.error()).info.has_value());
    EXPECT_TRUE(noDUID.lines(" INFO GET ").empty());
  });
  DORVEL_NEEDS_NAMESPACE(why);
}

TEST(ScanNetworks, EveryLocalNetworkIsSearched) {
  std::string why = test::inPrivateNetwork([] {
    // Two more networks on veth links of the namespace: this computer's
    // 10.61.0.1 and 10.62.0.1, and the TVs' addresses beside them.
    for (const std::string n : {"1", "2"}) {
      ASSERT_TRUE(sh("ip link add n" + n + " type veth peer name p" + n + " && ip link set n" + n +
                     " up && ip link set p" + n + " up"));
    }
    ASSERT_TRUE(sh("ip addr add 10.61.0.1/24 dev n1 && ip addr add 10.61.0.20/24 dev n1 && "
                   "ip addr add 10.62.0.1/24 dev n2 && ip addr add 10.62.0.30/24 dev n2"));
    {
      // A TV on the second network, found; its network's address is the
      // one to type on the TV.
      tvsim::process tv({"--banner", "device::Salon", "--duid", "1.0#SALON"}, "10.61.0.20" + sdbAt);
      scanOutcome out = scanNetworks({"127.0.0.1", "10.61.0.1"}, sdbLimits{}, infoPort);
      ASSERT_EQ(out.tvs.size(), 1u);
      EXPECT_EQ(out.tvs[0].IP, "10.61.0.20");
      EXPECT_EQ(out.hostIP, "10.61.0.1");
      EXPECT_TRUE(out.tvsWithoutSDB.empty());
    }
    {
      // Without SDB anywhere: a TV on the third network answers on its
      // info endpoint; the address it sees is that network's.
      tvsim::process tv({"--no-sdb", "--info", "10.62.0.30" + infoAt, "--dev-ip", "127.0.0.1"}, "-");
      scanOutcome out = scanNetworks({"127.0.0.1", "", "127.0.0.5", "10.61.0.1", "10.62.0.1"}, sdbLimits{}, infoPort);
      EXPECT_TRUE(out.tvs.empty());
      ASSERT_EQ(out.tvsWithoutSDB.size(), 1u);
      EXPECT_EQ(out.tvsWithoutSDB[0].IP, "10.62.0.30");
      EXPECT_EQ(out.tvsWithoutSDB[0].HostIP, "10.62.0.1");
      EXPECT_EQ(out.hostIP, "10.62.0.1");
      EXPECT_EQ(tv.lines(" INFO GET ").size(), 1u);
    }
    {
      // At most three networks: a fourth is never dialled.
      tvsim::process tv({"--banner", "device::Salon", "--duid", "1.0#SALON"}, "10.62.0.30" + sdbAt);
      scanOutcome out = scanNetworks({"127.0.0.1", "10.61.0.1", "10.63.0.1", "10.62.0.1"}, sdbLimits{}, infoPort);
      EXPECT_TRUE(out.tvs.empty());
      EXPECT_TRUE(tv.lines(" ACCEPT ").empty());
    }
  });
  DORVEL_NEEDS_NAMESPACE(why);
}

}  // namespace
}  // namespace dorvel::sdb
