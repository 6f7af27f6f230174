#include "sdb/discovery.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "sdb/duid.h"
#include "sdb/probe.h"
#include "sdb/test_support.h"

namespace dorvel::sdb {
namespace {

TEST(Sweep, Candidates) {
  auto a = sweepCandidates("192.168.1.23");
  ASSERT_EQ(a.size(), 253u);
  EXPECT_EQ(a.front(), "192.168.1.1");
  EXPECT_EQ(a.back(), "192.168.1.254");
  EXPECT_EQ(std::count(a.begin(), a.end(), "192.168.1.23"), 0);
  EXPECT_EQ(a[21], "192.168.1.22");
  EXPECT_EQ(a[22], "192.168.1.24");

  auto b = sweepCandidates("10.0.0.0");  // no candidate equals the host's text
  ASSERT_EQ(b.size(), 254u);
  EXPECT_EQ(b.front(), "10.0.0.1");

  EXPECT_TRUE(sweepCandidates("").empty());
  EXPECT_TRUE(sweepCandidates("localhost").empty());
}

TEST(Scan, NoHostAddressMeansNoTraffic) {
  EXPECT_TRUE(scanSubnet("").empty());
  EXPECT_TRUE(scanSubnet("nodot").empty());
}

TEST(ConnectAndReadDUID, TheEmptyAddressIsThisComputer) {
  tvsim::process tv({"--duid", "1.0#LOCAL"});
  auto r = connectAndReadDUID("", tv.port());
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->IP, "");  // the address as it was dialled
  EXPECT_EQ(r->DUID, "1.0#LOCAL");
}

TEST(ConnectAndReadDUID, ReadsBannerAndDUID) {
  tvsim::process tv({"--banner", "device::UE55TU8000\\0", "--duid", "1.0#ABCDEFGHIJKLM\\r\\n"});
  {
    auto r = connectAndReadDUID("127.0.0.1", tv.port());
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->IP, "127.0.0.1");
    EXPECT_EQ(r->Banner, "UE55TU8000");
    EXPECT_EQ(r->DUID, "1.0#ABCDEFGHIJKLM");
  }
  test::expectCleanLog(tv);
  // Exactly the handshake request of the protocol, byte for byte.
  auto cnxn = test::received(tv, "CNXN");
  ASSERT_EQ(cnxn.size(), 1u);
  EXPECT_EQ(test::field(cnxn[0], 5),
            "434e584e" "00001000" "00000400" "07000000" "32020000" "bcb1a7b1" "686f73743a3a00");
}

// Handshake and DUID outcomes of a direct connection, one TV each.
TEST(ConnectAndReadDUID, Failures) {
  const struct {
    const char* name;
    std::vector<std::string> tv;
    std::string error;  // "" means success
  } cases[] = {
      {"seven junk packets before CNXN", {"--junk", "7"}, ""},
      {"zero checksum and magic accepted", {"--zero-check"}, ""},
      {"eight junk packets", {"--junk", "8"}, "TV SDB el sıkışmasına (CNXN) yanıt vermedi"},
      {"oversized header", {"--fault", "oversize"}, "geçersiz SDB paket boyutu: 4194305"},
      {"closed before answering", {"--fault", "close-on-cnxn"}, "read tcp 127.0.0.1:PORT: EOF"},
      {"packets of unknown streams before every answer", {"--fault", "stray-streams"}, ""},
      {"getduid floods output", {"--fault", "flood-duid"}, "TV'nin yanıtı çok uzun: 1 MiB sınırı aşıldı"},
      {"both DUID commands print nothing", {"--duid", "", "--gadget", ""},
       "TV bağlantısı kuruldu ancak DUID okunamadı ()"},
      {"getduid missing, gadget prints only zero bytes",
       {"--duid", "sh: not found", "--gadget", "\\0\\0"},
       std::string("TV bağlantısı kuruldu ancak DUID okunamadı (\0\0)", 51)},
      // Its banner ends "::1" and it closes every stream: the user is told
      // to wake and unlock it, not that no DUID came.
      {"screen locked", {"--locked"}, std::string(lockedTVMessage)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tvsim::process tv(c.tv);
    auto r = connectAndReadDUID("127.0.0.1", tv.port());
    std::string want = c.error;
    if (auto p = want.find("PORT"); p != std::string::npos)
      want.replace(p, 4, std::to_string(tv.port()));
    if (want.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(r->DUID, "1.0#ABCDEFGHIJKLM");
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), want);
    }
  }
}

TEST(Probe, KeepsAnEmptyDUIDAndDropsFailures) {
  tvsim::process empty({"--duid", "", "--gadget", "", "--banner", "device::"});
  auto tv = probeTV("127.0.0.1", empty.port());
  ASSERT_TRUE(tv.has_value());
  EXPECT_EQ(tv->Banner, "Samsung Tizen TV");
  EXPECT_EQ(tv->DUID, "");

  tvsim::process broken({"--fault", "close-duid"});
  EXPECT_FALSE(probeTV("127.0.0.1", broken.port()).has_value());

  // A locked TV is listed, marked, on one connection: no stream is opened
  // (it would only be closed), so nothing is retried either.
  tvsim::process locked({"--locked", "--banner", "device::QE55Q80::1"});
  auto l = probeTV("127.0.0.1", locked.port());
  ASSERT_TRUE(l.has_value());
  EXPECT_TRUE(l->Locked);
  EXPECT_EQ(l->Banner, "QE55Q80");
  EXPECT_EQ(l->DUID, "");
  EXPECT_TRUE(locked.waitFor(" CLOSED", 1));
  EXPECT_EQ(locked.lines(" RECV CNXN ").size(), 1u);
  EXPECT_TRUE(locked.lines(" OPEN ").empty());
  EXPECT_FALSE(tv->Locked);
}

}  // namespace
}  // namespace dorvel::sdb
