#include "sdb/install.h"

#include <gtest/gtest.h>

#include "sdb/install_steps.h"
#include "sdb/test_support.h"

namespace dorvel::sdb {
namespace {

using test::field;

TEST(Install, RemotePath) {
  const struct {
    const char* name;
    capabilityMap caps;
    std::string path;
  } cases[] = {
      {"no sdk_toolpath", {}, "/home/owner/share/tmp/sdk_tools/tmp/DorvelSamsung.wgt"},
      {"relative", {{"sdk_toolpath", "tmp/x"}}, "/home/owner/share/tmp/sdk_tools/tmp/DorvelSamsung.wgt"},
      {"empty", {{"sdk_toolpath", ""}}, "/home/owner/share/tmp/sdk_tools/tmp/DorvelSamsung.wgt"},
      {"trailing slash", {{"sdk_toolpath", "/opt/usr/home/owner/share/tmp/sdk_tools/"}},
       "/opt/usr/home/owner/share/tmp/sdk_tools/tmp/DorvelSamsung.wgt"},
      {"root", {{"sdk_toolpath", "/"}}, "/tmp/DorvelSamsung.wgt"},
  };
  for (const auto& c : cases) EXPECT_EQ(remoteWgtPath(c.caps), c.path) << c.name;
}

TEST(Install, ProgressMarkers) {
  const struct {
    std::string output;
    int percent;  // -1: no marker
    std::string digits;
  } cases[] = {
      {"installing[5]", 75, "5"},
      {"installing[5]\nkey[install_percent] val[40]", 82, "40"},
      {"installing[5]\nkey[install_percent] val[40]\ninstalling[100]", 93, "100"},
      {"installing[150]", 102, "150"},  // no upper bound
      {"installing[007]", 76, "007"},
      {"key[install_percent]\r\n\t val[50]", 84, "50"},
      {"installing[5]\ninstalling[2", 75, "5"},  // the second marker is not complete yet
      {"installing[]\ninstalling[x]", -1, ""},
      {"key[install_percent]val[10]", 76, "10"},
      {"key[install_percent] \v val[10]", -1, ""},
      {"installing[99999999999]", -1, ""},  // too large for a number: nothing reported
      {"installing[installing[12]", 77, "12"},
      {"no markers", -1, ""},
  };
  for (const auto& c : cases) {
    auto m = lastInstallMarker(c.output);
    if (c.percent < 0) {
      EXPECT_FALSE(m.has_value()) << c.output;
      continue;
    }
    ASSERT_TRUE(m.has_value()) << c.output;
    EXPECT_EQ(m->percent, c.percent) << c.output;
    EXPECT_EQ(m->digits, c.digits) << c.output;
  }
}

TEST(Install, SuccessMarkers) {
  for (const char* ok : {"x install completed", "val[ok]", "a\nend[ok]\n"}) EXPECT_TRUE(isInstallOK(ok));
  for (const char* no : {"", "Install Completed", "val[OK]", "install failed[118]", "cmd_ret:0"})
    EXPECT_FALSE(isInstallOK(no)) << no;
}

struct report {
  std::string stage;
  int percent;
  std::string message;
  bool operator==(const report&) const = default;
};
std::ostream& operator<<(std::ostream& o, const report& r) {
  return o << r.stage << " " << r.percent << " " << r.message;
}

struct run {
  std::expected<std::string, installFailure> result;
  std::vector<report> reports;
};

run installOn(const tvsim::process& tv, std::string_view package) {
  run r;
  r.result = pushInstallAndLaunch("127.0.0.1", tv.port(), package,
                                  [&](const std::string& s, int p, const std::string& m) {
                                    r.reports.push_back({s, p, m});
                                  });
  return r;
}

const report connectR{"connect", 45, "Samsung TV ile SDB oturumu açılıyor..."};
const report pushR{"push", 52, "İmzalı Dorvel paketi TV'ye aktarılıyor..."};
const report installR{"install", 75, "TV üzerinde Dorvel kuruluyor..."};
const report launchR{"launch", 95, "Dorvel TV ekranında başlatılıyor..."};
const report doneR{"done", 100, "Dorvel Samsung TV'ye kuruldu ve açıldı"};
report pushed(int p) { return {"push", p, "TV'ye dosya aktarılıyor..."}; }
report marker(int p, const std::string& n) { return {"install", p, "TV paket kurulumu: %" + n}; }

// The TV's default install output, one report per packet (the marker split
// over two packets counts once complete).
const std::vector<report> defaultMarkers = {marker(75, "5"),   marker(75, "5"),   marker(86, "62"),
                                            marker(93, "100"), marker(93, "100"), marker(93, "100"),
                                            marker(93, "100")};

TEST(Install, WholeRunReportsEveryStage) {
  // 600000 bytes make a sync stream of 600000 + 19 records + path: three
  // packets of at most 262144 bytes. The second TV also sends packets of
  // streams never opened before each of its own: the run must not change.
  const std::string package(600000, 'p');
  for (const char* fault : {"", "stray-streams"}) {
    SCOPED_TRACE(fault);
    tvsim::process tv({"--cap-prefix", "001a", "--toolpath", "/opt/usr/home/owner/share/tmp/sdk_tools/",
                       "--fault", fault});
    run r = installOn(tv, package);
    ASSERT_TRUE(r.result.has_value()) << r.result.error().message;
    EXPECT_TRUE(r.result->starts_with("app_id[DorvelSgTV.DorvelSamsung] install start\n")) << *r.result;
    EXPECT_TRUE(r.result->find("install completed") != std::string::npos);

    std::vector<report> want = {connectR, pushR, pushed(60), pushed(69), pushed(72), installR};
    want.insert(want.end(), defaultMarkers.begin(), defaultMarkers.end());
    want.push_back(launchR);
    want.push_back(doneR);
    EXPECT_EQ(r.reports, want);

    // Clean: among others, no OKAY for a stray WRTE.
    test::expectCleanLog(tv);
    const std::string path = "/opt/usr/home/owner/share/tmp/sdk_tools/tmp/DorvelSamsung.wgt";
    EXPECT_EQ(tv.lines(" SYNC STORED " + path + " 600000").size(), 1u);
    // The streams in order, on their fixed ids.
    EXPECT_EQ(test::notes(tv, "OPEN"), (std::vector<std::string>{
                         "5 capability:", "10 sync:",
                         "20 shell:0 vd_appinstall DorvelSgTV.DorvelSamsung " + path,
                         "30 shell:0 was_execute DorvelSgTV.DorvelSamsung"}));
    EXPECT_EQ(tv.lines(" LAUNCH DorvelSgTV.DorvelSamsung").size(), 1u);
  }
}

TEST(Install, RetriesOnceAfterUninstall) {
  tvsim::process tv({"--install", "fail-first", "--install-out", "installing[50]\\pend[ok]\\n"});
  run r = installOn(tv, "pkg");
  ASSERT_TRUE(r.result.has_value()) << r.result.error().message;
  EXPECT_EQ(*r.result, "installing[50]end[ok]\n");

  std::vector<report> want = {connectR, pushR, pushed(72), installR,
                              marker(75, "5"), marker(75, "5"), marker(75, "5"),  // first attempt
                              marker(84, "50"), marker(84, "50"),                   // second
                              launchR, doneR};
  EXPECT_EQ(r.reports, want);
  test::expectCleanLog(tv);
  std::vector<std::string> ids;
  for (const auto& l : test::notes(tv, "OPEN")) ids.push_back(l.substr(0, l.find(' ')));
  EXPECT_EQ(ids, (std::vector<std::string>{"5", "10", "20", "21", "22", "30"}));
  EXPECT_EQ(test::notes(tv, "OPEN")[3], "21 shell:0 vd_appuninstall DorvelSgTV.DorvelSamsung");
}

TEST(Install, FailsWithTheTVsOutput) {
  const struct {
    const char* name;
    const char* output;  // as tvsim takes it
    std::string raw;     // what the TV prints
    std::string message;
  } cases[] = {
      {"failure line", "installing[5]\\p\\0install failed[118, -12]\\n\\0",
       std::string("installing[5]\0install failed[118, -12]\n\0", 40),
       "TV kurulumu başarısız oldu:\ninstalling[5]install failed[118, -12]"},
      {"only zero bytes and white space", "\\0 \\n\\0\\t", std::string("\0 \n\0\t", 5),
       "TV kurulumu başarısız oldu:\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tvsim::process tv({"--install", "fail", "--install-fail-out", c.output});
    run r = installOn(tv, "pkg");
    ASSERT_FALSE(r.result.has_value());
    EXPECT_EQ(r.result.error().message, c.message);
    // The untrimmed output of the second attempt.
    EXPECT_EQ(r.result.error().output, c.raw);
    for (const auto& rep : r.reports) {
      EXPECT_NE(rep.stage, "launch");
      EXPECT_NE(rep.stage, "done");
    }
    test::expectCleanLog(tv);
    std::vector<std::string> ids;
    for (const auto& l : test::notes(tv, "OPEN")) ids.push_back(l.substr(0, l.find(' ')));
    EXPECT_EQ(ids, (std::vector<std::string>{"5", "10", "20", "21", "22"}));
  }
}

TEST(Install, PacketSizeFollowsTheTVWithinBounds) {
  const struct {
    const char* maxData;
    std::size_t packet;
  } cases[] = {{"0", 4096}, {"65536", 65536}, {"1048576", 262144}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.maxData);
    tvsim::process tv({"--max-data", c.maxData});
    run r = installOn(tv, std::string(300000, 'w'));
    ASSERT_TRUE(r.result.has_value()) << r.result.error().message;
    std::size_t largest = 0;
    for (const auto& l : test::received(tv, "WRTE"))
      if (field(l, 2) == "10") largest = std::max<std::size_t>(largest, std::stoul(field(l, 4)));
    EXPECT_EQ(largest, c.packet);
    // The verdict check of the TV allows max(its arg1, 4096): a larger
    // packet shows up as a complaint.
    test::expectCleanLog(tv);
  }
}

TEST(Install, EarlyFailuresHaveNoOutput) {
  const struct {
    const char* name;
    std::vector<std::string> tv;
    std::string message;
  } cases[] = {
      {"handshake", {"--junk", "8"}, "TV SDB el sıkışmasına (CNXN) yanıt vermedi"},
      {"push refused", {"--sync-verdict", "fail:disk full"}, "TV dosya aktarımını reddetti: disk full"},
      {"closed mid-push", {"--fault", "close-mid-push"}, "read tcp 127.0.0.1:PORT: EOF"},
      {"reset mid-push", {"--fault", "reset-mid-push"}, "read tcp 127.0.0.1:PORT: Connection reset by peer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tvsim::process tv(c.tv);
    run r = installOn(tv, std::string(100000, 'k'));
    ASSERT_FALSE(r.result.has_value());
    std::string want = c.message;
    if (auto p = want.find("PORT"); p != std::string::npos) want.replace(p, 4, std::to_string(tv.port()));
    EXPECT_EQ(r.result.error().message, want);
    EXPECT_EQ(r.result.error().output, "");
    ASSERT_FALSE(r.reports.empty());
    EXPECT_EQ(r.reports.front(), connectR);
    for (const auto& rep : r.reports) EXPECT_NE(rep.stage, "install");
  }
}

TEST(Install, WithoutSdkToolpathUsesTheDefaultFolder) {
  tvsim::process tv({"--capabilities", "vendor_name:Samsung\\n"});
  run r = installOn(tv, "pkg");
  ASSERT_TRUE(r.result.has_value()) << r.result.error().message;
  test::expectCleanLog(tv);
  EXPECT_EQ(tv.lines(" SYNC SEND /home/owner/share/tmp/sdk_tools/tmp/DorvelSamsung.wgt 33204").size(), 1u);
}

}  // namespace
}  // namespace dorvel::sdb
