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
  tvsim::process t({"--store", dir, "--max-data", "262144"});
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

TEST(Push, PacketsOneAtATimeWithProgress) {
  const std::string m = "TV'ye dosya aktarılıyor...";
  const struct {
    const char* name;
    std::size_t fileSize;  // with the path "/tmp/x.wgt"
    std::vector<std::string> packets;
    std::vector<int> percents;
    std::vector<std::string> records;  // the sizes of the TV's DATA records
  } cases[] = {
      // 8 + 16 (path text) + 8 + 9960 + 8 = 10000 bytes.
      {"uneven packets", 9960, {"4096", "4096", "1808"}, {60, 68, 72}, {"9960"}},
      // 24 + 8 + 12248 + 8 = 12288 bytes = 3 x 4096.
      {"three equal packets", 12248, {"4096", "4096", "4096"}, {58, 65, 72}, {"12248"}},
      // SEND and DONE only: 8 + 16 + 8 = 32 bytes.
      {"empty file", 0, {"32"}, {72}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tvsim::process tv({});
    std::vector<recorded> seen;
    {
      connection conn = test::openSession(tv);
      auto r = pushFileSync(conn, 10, "/tmp/x.wgt", std::string(c.fileSize, 'z'), 4096,
                            [&](const std::string& s, int p, const std::string& msg) {
                              seen.push_back({s, p, msg});
                            });
      ASSERT_TRUE(r.has_value()) << r.error();
    }
    test::expectCleanLog(tv);  // the TV complains if a WRTE comes before its OKAY
    std::vector<std::string> packets, records;
    for (const auto& l : test::received(tv, "WRTE")) packets.push_back(field(l, 4));
    for (const auto& l : tv.lines(" SYNC DATA ")) records.push_back(field(l, 2));
    EXPECT_EQ(packets, c.packets);
    EXPECT_EQ(records, c.records);
    std::vector<recorded> want;
    for (int p : c.percents) want.push_back({"push", p, m});
    EXPECT_EQ(seen, want);
    EXPECT_EQ(tv.lines(" SYNC STORED /tmp/x.wgt " + std::to_string(c.fileSize)).size(), 1u);
  }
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
    const char* fault;
    std::string error;  // "" means success, followed by our CLSE
  } cases[] = {
      {"okay", "", ""},
      // Only "OKAY" and four zero bytes says the file is on the TV.
      {"short", "", "TV dosyayı aldığını doğrulamadı; bağlantı yarıda kesildi."},
      // Closed after the last acknowledgement: the TV removed the file.
      {"clse", "", "TV dosyayı aldığını doğrulamadı; bağlantı yarıda kesildi."},
      {"fail:no space", "", "TV dosya aktarımını reddetti: no space"},
      {"fail-bare", "", "TV dosya aktarımını reddetti: Bilinmeyen dosya aktarım hatası"},
      // The verdict comes before the OKAY of the last packet: the wait for
      // that OKAY passes over it, and the TV's CLSE ends the push.
      {"okay", "verdict-race", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.verdict) + " " + c.fault);
    tvsim::process tv({"--sync-verdict", c.verdict, "--fault", c.fault});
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

// A TV that cannot write the file refuses in the middle of the push: FAIL
// and the reason's length in one WRTE, the reason in a second, each sent
// only after the previous one was acknowledged, and the packet that brought
// the news never acknowledged. The push ends at once with the reason.
TEST(Push, RefusalMidStream) {
  const struct {
    const char* name;
    std::size_t fileSize;
    std::string reason;  // as tvsim takes it
    std::string error;
    std::size_t packets;  // WRTEs the host sent
  } cases[] = {
      {"after the second of many packets", 100000, "No space left on device",
       "TV dosya aktarımını reddetti: No space left on device", 2},
      {"a one-packet push", 10, "Permission denied", "TV dosya aktarımını reddetti: Permission denied", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tvsim::process tv({"--sync-fail-early", c.reason});
    std::vector<int> percents;
    {
      connection conn = test::openSession(tv);
      auto r = pushFileSync(conn, 10, "/tmp/x.wgt", std::string(c.fileSize, 'f'), 4096,
                            [&](const std::string&, int p, const std::string&) { percents.push_back(p); });
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), c.error);
    }
    // No complaint: both WRTEs acknowledged, nothing pushed after them.
    test::expectCleanLog(tv);
    std::size_t sent = 0;
    for (const auto& l : test::received(tv, "WRTE")) {
      EXPECT_EQ(field(l, 4), c.fileSize > 4000 ? "4096" : field(l, 4));
      ++sent;
    }
    EXPECT_EQ(sent, c.packets);
    EXPECT_EQ(test::received(tv, "OKAY").size(), 2u);
    EXPECT_EQ(test::received(tv, "CLSE").size(), 0u);
    EXPECT_EQ(percents.size(), c.packets - 1);  // the refused packet was never acknowledged
  }
}

}  // namespace
}  // namespace dorvel::sdb
