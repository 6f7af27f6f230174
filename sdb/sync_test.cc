#include "sdb/sync.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "sdb/packet.h"
#include "sdb/test_support.h"

namespace dorvel::sdb {
namespace {

using test::field;
using test::hexOf;

TEST(SyncStream, Records) {
  EXPECT_EQ(hexOf(le32(0x3B)), "3b000000");
  EXPECT_EQ(hexOf(le32(0x01020304)), "04030201");

  const std::string path = "/home/owner/share/tmp/sdk_tools/tmp/DorvelSamsung.wgt";
  ASSERT_EQ(path.size(), 53u);
  std::string s = buildSyncStream(path, "", 0x11223344);
  EXPECT_EQ(s, "SEND" + le32(59) + path + ",33204" + "DONE" + le32(0x11223344))
      << "an empty file has no DATA record";

  std::string file(70000, 'x');
  s = buildSyncStream("/p", file, 7);
  std::size_t off = 8 + 2 + 6;
  for (std::uint32_t n : {32768u, 32768u, 4464u}) {
    EXPECT_EQ(s.substr(off, 8), "DATA" + le32(n));
    off += 8 + n;
  }
  EXPECT_EQ(s.substr(off), "DONE" + le32(7));
}

struct recorded {
  std::string stage;
  int percent;
  std::string message;
  bool operator==(const recorded&) const = default;
};

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(Push, SendsRecordsTheTVStores) {
  std::string file;
  for (int i = 0; i < 70000; ++i) file.push_back(static_cast<char>(i * 7 + i / 256));
  char dir[] = "/tmp/sdb-push-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string stored = std::string(dir) + "/DorvelSamsung.wgt";
  tvsim::process t({"--store", dir});
  {
    connection c = test::openSession(t);
    auto r = pushFileSync(c, 10, "/opt/tmp/DorvelSamsung.wgt", file, 262144, {});
    ASSERT_TRUE(r.has_value()) << r.error();
  }
  test::expectCleanLog(t);
  EXPECT_EQ(t.lines(" SYNC SEND /opt/tmp/DorvelSamsung.wgt 33204").size(), 1u);
  auto data = t.lines(" SYNC DATA ");
  ASSERT_EQ(data.size(), 3u);
  EXPECT_EQ(field(data[0], 2), "32768");
  EXPECT_EQ(field(data[1], 2), "32768");
  EXPECT_EQ(field(data[2], 2), "4464");
  EXPECT_EQ(readFile(stored), file);
  std::remove(stored.c_str());
  rmdir(dir);
  // OPEN "sync:\0" on id 10, one WRTE, the OKAY for the verdict, the CLSE.
  auto open = test::received(t, "OPEN");
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(field(open[0], 5), hexOf(encodePacket(cmdOPEN, 10, 0, std::string("sync:\0", 6))));
  EXPECT_EQ(test::received(t, "WRTE").size(), 1u);
  EXPECT_EQ(test::received(t, "OKAY 10 256 0").size(), 1u);
  EXPECT_EQ(test::received(t, "CLSE 10 256 0").size(), 1u);
}

TEST(Push, OneOutstandingPacketWithProgress) {
  // Path "/tmp/x.wgt" and 9960 bytes make a stream of exactly 10000 bytes.
  tvsim::process tv({});
  std::vector<recorded> seen;
  {
    connection c = test::openSession(tv);
    auto r = pushFileSync(c, 10, "/tmp/x.wgt", std::string(9960, 'z'), 4096,
                          [&](const std::string& s, int p, const std::string& m) {
                            seen.push_back({s, p, m});
                          });
    ASSERT_TRUE(r.has_value()) << r.error();
  }
  test::expectCleanLog(tv);  // the TV complains if a WRTE comes before its OKAY
  auto wrte = test::received(tv, "WRTE");
  ASSERT_EQ(wrte.size(), 3u);
  EXPECT_EQ(field(wrte[0], 4), "4096");
  EXPECT_EQ(field(wrte[1], 4), "4096");
  EXPECT_EQ(field(wrte[2], 4), "1808");
  const std::string m = "TV'ye dosya aktarılıyor...";
  EXPECT_EQ(seen, (std::vector<recorded>{{"push", 60, m}, {"push", 68, m}, {"push", 72, m}}));
}

TEST(Push, ThreeEqualPacketsReport58_65_72) {
  tvsim::process tv({});
  std::vector<int> seen;
  {
    connection c = test::openSession(tv);
    // Stream of 30 + 10 + 12248 = 12288 bytes = 3 x 4096.
    auto r = pushFileSync(c, 10, "/tmp/x.wgt", std::string(12248, 'q'), 4096,
                          [&](const std::string&, int p, const std::string&) { seen.push_back(p); });
    ASSERT_TRUE(r.has_value()) << r.error();
  }
  EXPECT_EQ(seen, (std::vector<int>{58, 65, 72}));
}

TEST(Push, SamePacketsWithoutProgress) {
  auto packets = [](bool withProgress) {
    tvsim::process tv({});
    {
      connection c = test::openSession(tv);
      progressFunc p;
      if (withProgress) p = [](const std::string&, int, const std::string&) {};
      EXPECT_TRUE(pushFileSync(c, 10, "/tmp/x.wgt", std::string(9960, 'z'), 4096, p).has_value());
    }
    test::expectCleanLog(tv);
    std::vector<std::string> out;
    for (const auto& l : tv.lines(" RECV ")) out.push_back(field(l, 1) + " " + field(l, 4));
    return out;
  };
  EXPECT_EQ(packets(true), packets(false));
}

TEST(Push, Verdicts) {
  const struct {
    const char* verdict;
    std::string error;  // "" means success, followed by our CLSE
  } cases[] = {
      {"okay", ""},
      {"short", ""},
      {"clse", ""},
      {"fail:no space", "TV dosya aktarımını reddetti: no space"},
      {"fail-bare", "TV dosya aktarımını reddetti: Bilinmeyen dosya aktarım hatası"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.verdict);
    tvsim::process tv({"--sync-verdict", c.verdict});
    {
      connection conn = test::openSession(tv);
      auto r = pushFileSync(conn, 10, "/tmp/x.wgt", "data", 4096, {});
      if (c.error.empty()) {
        EXPECT_TRUE(r.has_value()) << r.error();
      } else {
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), c.error);
      }
    }
    test::expectCleanLog(tv);
    EXPECT_EQ(test::received(tv, "CLSE").size(), c.error.empty() ? 1u : 0u);
  }
}

TEST(Push, EmptyFile) {
  tvsim::process tv({});
  {
    connection c = test::openSession(tv);
    ASSERT_TRUE(pushFileSync(c, 10, "/tmp/e.wgt", "", 4096, {}).has_value());
  }
  test::expectCleanLog(tv);
  EXPECT_TRUE(tv.lines(" SYNC DATA").empty());
  EXPECT_EQ(tv.lines(" SYNC STORED /tmp/e.wgt 0").size(), 1u);
}

}  // namespace
}  // namespace dorvel::sdb
