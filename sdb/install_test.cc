#include "sdb/install.h"

#include <gtest/gtest.h>

#include "sdb/duid.h"
#include "sdb/install_steps.h"
#include "sdb/test_support.h"

namespace dorvel::sdb {
namespace {

using test::field;

// A missing, relative or empty folder falls back to the default one. A trailing slash is dropped
// before "/tmp/" is added, and "/" alone shrinks to nothing, which leaves
// "/tmp/DorvelSamsung.wgt".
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

// The percent is 75 + N * 18 / 100 with the fraction dropped: 5 gives 75, 7 gives 76, 12 gives 77,
// 50 gives 84. The digits come back as the TV wrote them, so 007 keeps its zeros. Rows with
// several markers show that the last complete one counts.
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

// The match is case-sensitive, and "cmd_ret:0" alone does not prove an install.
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
// Lets a failed EXPECT_EQ print reports in readable form; GoogleTest finds it through the type's
// namespace.
std::ostream& operator<<(std::ostream& o, const report& r) {
  return o << r.stage << " " << r.percent << " " << r.message;
}

// What one install gives back. Until installOn assigns it, result is a success with an empty
// output, since std::expected default-constructs its value.
struct run {
  std::expected<installDone, installFailure> result;
  std::vector<report> reports;
  std::vector<std::string> logged;
};

run installOn(const tvsim::process& tv, std::string_view package, uninstallRule rule = uninstallRule::never) {
  run r;
  r.result = pushInstallAndLaunch(
      "127.0.0.1", tv.port(), package,
      [&](const std::string& s, int p, const std::string& m) { r.reports.push_back({s, p, m}); }, sdbLimits{},
      [&](const std::string& line) { r.logged.push_back(line); }, rule);
  return r;
}

// The local ids of the streams the host opened, in order.
std::vector<std::string> streamIDs(const tvsim::process& tv) {
  std::vector<std::string> ids;
  // A note reads like "20 shell:0 ...", so the text before the first space is the id.
  for (const auto& l : test::notes(tv, "OPEN")) ids.push_back(l.substr(0, l.find(' ')));
  return ids;
}

// The expected messages are written out here, not taken from the code under test, so a changed
// text fails the tests.
const report connectR{"connect", 45, "Samsung TV ile SDB oturumu açılıyor..."};
const report pushR{"push", 52, "İmzalı Dorvel paketi TV'ye aktarılıyor..."};
const report installR{"install", 75, "TV üzerinde Dorvel kuruluyor..."};
const report launchR{"launch", 95, "Dorvel TV ekranında başlatılıyor..."};
const report doneR{"done", 100, "Dorvel Samsung TV'ye kuruldu ve açıldı"};
const report uninstallR{"uninstall", 75, "Eski Dorvel kaldırılıyor; TV'deki Dorvel ayarları silinecek."};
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
                       "--fault", fault, "--max-data", "262144"});
    run r = installOn(tv, package);
    ASSERT_TRUE(r.result.has_value()) << r.result.error().message;
    EXPECT_TRUE(r.result->output.starts_with("app_id[DorvelSgTV.DorvelSamsung] install start\n")) << r.result->output;
    EXPECT_TRUE(r.result->output.find("install completed") != std::string::npos);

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

// The self-test's rule: the TV names another author's copy, which is
// uninstalled on the same connection before one more install.
TEST(Install, UninstallsOnceWhereTheTVNamesAnotherCopy) {
  tvsim::process tv({"--install-fails", "-11", "--install-out", "installing[50]\\pend[ok]\\n"});
  run r = installOn(tv, "pkg", uninstallRule::onAnotherCopy);
  ASSERT_TRUE(r.result.has_value()) << r.result.error().message;
  EXPECT_EQ(r.result->output, "installing[50]end[ok]\n");

  std::vector<report> want = {connectR, pushR, pushed(72), installR,
                              marker(75, "5"), marker(75, "5"), marker(75, "5"),  // first attempt
                              uninstallR,
                              marker(84, "50"), marker(84, "50"),                   // second
                              launchR, doneR};
  EXPECT_EQ(r.reports, want);
  test::expectCleanLog(tv);
  EXPECT_EQ(streamIDs(tv), (std::vector<std::string>{"5", "10", "20", "21", "22", "30"}));
  // By package id, as TVs take it; its answer said it worked.
  EXPECT_EQ(test::notes(tv, "OPEN")[3], "21 shell:0 vd_appuninstall DorvelSgTV");
  EXPECT_EQ(r.logged, (std::vector<std::string>{
                          "install failed: another author's copy is in the way; uninstalling it and installing again",
                          "uninstall DorvelSgTV answered: app_id[DorvelSgTV] uninstall start\\nuninstall completed"}));
}

// Each way an install fails on a TV: whether the user's installed copy was
// uninstalled, and what the user reads. An uninstall deletes the app's
// settings and sign-ins and cures no refused signature, no missing space
// and no failure the TV does not explain: the wizard's own rule never
// uninstalls (it asks the user first, and only for another author's copy).
TEST(Install, FailureClassesAndTheUninstall) {
  const std::string start = "TV kurulumu başarısız oldu:\napp_id[DorvelSgTV.DorvelSamsung] install start\n";
  const std::string prefix = start + "installing[5]\n";
  auto refused = [&](const std::string& reason, const std::string& code) {
    return prefix + "install failed[118, -12], reason: Check certificate error : :" + reason + ":" + code +
           "\ncmd_ret:0";
  };
  const struct {
    const char* fails;    // --install-fails
    std::string message;  // what the user reads
    installTrouble trouble;
  } cases[] = {
      {"<-1>", refused("Author signature and distributor signature are swapped.", "<-1>"),
       installTrouble::certificateRefused},
      {"<-3>", refused("Invalid certificate chain with certificate in signature.", "<-3>"),
       installTrouble::certificateChain},
      {"<-4>", refused("Signature value is not valid.", "<-4>"), installTrouble::certificateRefused},
      {"<-5>", refused("A file is not covered by any reference.", "<-5>"), installTrouble::certificateRefused},
      {"<-7>", refused("Certificate in signature is not valid yet.", "<-7>"), installTrouble::notYetValid},
      {"<-9>", refused("Signature verification failed.", "<-9>"), installTrouble::certificateRefused},
      {"[116]", prefix + "download failed[116]\ncmd_ret:0", installTrouble::noSpace},
      {"[118]", prefix + "install failed[118]\ncmd_ret:0", installTrouble::other},
      {"[118012]", prefix + "install failed[118012]\ncmd_ret:0", installTrouble::other},
      {"empty", "TV kurulumu başarısız oldu:\n", installTrouble::other},
      {"cut", prefix + "installing[27]", installTrouble::other},
      // Another author's copy: the failure goes back to the wizard, which asks.
      {"-11", prefix + "install failed[118, -11], reason: Author certificate not match :\ncmd_ret:0",
       installTrouble::anotherCopy},
      {"-12",
       prefix + "install failed[118, -12], reason: Check certificate error : Package with the same id and different "
                "certificate has been already installed\ncmd_ret:0",
       installTrouble::anotherCopy},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fails);
    tvsim::process tv({"--install-fails", c.fails});
    run r = installOn(tv, "pkg");
    test::expectCleanLog(tv);
    EXPECT_EQ(streamIDs(tv), (std::vector<std::string>{"5", "10", "20"}));
    EXPECT_TRUE(test::notes(tv, "UNINSTALL").empty());
    EXPECT_EQ(std::count(r.reports.begin(), r.reports.end(), uninstallR), 0);
    EXPECT_TRUE(r.logged.empty());
    ASSERT_FALSE(r.result.has_value());
    // The TV's CR LF line ends are gone from what the user reads.
    EXPECT_EQ(r.result.error().message, c.message);
    EXPECT_EQ(r.result.error().trouble, c.trouble);
    if (std::string(c.fails) != "empty") {
      EXPECT_NE(r.result.error().output.find("\r\n"), std::string::npos);
    }
  }
}

// The two rules that may uninstall: the self-test's (on the TV's words for
// another author's copy only, on the same connection) and the one of an
// install the user agreed to (right after the push, before the install).
TEST(Install, UninstallRules) {
  const std::string prefix = "TV kurulumu başarısız oldu:\napp_id[DorvelSgTV.DorvelSamsung] install start\ninstalling[5]\n";
  const struct {
    const char* name;
    std::vector<std::string> tv;
    uninstallRule rule;
    std::vector<std::string> streams;     // local ids opened after the push
    std::vector<std::string> uninstalls;  // what the TV did with each uninstall
    std::string message;                  // "" for success
  } cases[] = {
      {"self-test, another author -11", {"--install-fails", "-11"}, uninstallRule::onAnotherCopy,
       {"20", "21", "22", "30"}, {"DorvelSgTV ok"}, ""},
      {"self-test, same id, different certificate", {"--install-fails", "-12"}, uninstallRule::onAnotherCopy,
       {"20", "21", "22", "30"}, {"DorvelSgTV ok"}, ""},
      {"self-test, a TV that uninstalls by app id", {"--install-fails", "-11", "--uninstall", "app"},
       uninstallRule::onAnotherCopy, {"20", "21", "23", "22", "30"},
       {"DorvelSgTV failed", "DorvelSgTV.DorvelSamsung ok"}, ""},
      {"self-test, a TV that ignores uninstalls", {"--install-fails", "-11", "--uninstall", "ignore"},
       uninstallRule::onAnotherCopy, {"20", "21", "23", "22"},
       {"DorvelSgTV ignored", "DorvelSgTV.DorvelSamsung ignored"},
       prefix + "install failed[118, -11], reason: Author certificate not match :\ncmd_ret:0"},
      {"self-test, a bare [118]", {"--install-fails", "[118]"}, uninstallRule::onAnotherCopy, {"20"}, {},
       prefix + "install failed[118]\ncmd_ret:0"},
      {"self-test, a refused signature <-4>", {"--install-fails", "<-4>"}, uninstallRule::onAnotherCopy, {"20"}, {},
       prefix + "install failed[118, -12], reason: Check certificate error : :Signature value is not valid.:<-4>"
                "\ncmd_ret:0"},
      {"agreed, another author -11", {"--install-fails", "-11"}, uninstallRule::beforeInstall, {"21", "22", "30"},
       {"DorvelSgTV ok"}, ""},
      {"agreed, a TV that uninstalls by app id", {"--install-fails", "-12", "--uninstall", "app"},
       uninstallRule::beforeInstall, {"21", "23", "22", "30"}, {"DorvelSgTV failed", "DorvelSgTV.DorvelSamsung ok"},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tvsim::process tv(c.tv);
    run r = installOn(tv, "pkg", c.rule);
    test::expectCleanLog(tv);
    auto ids = streamIDs(tv);
    EXPECT_EQ(std::vector<std::string>(ids.begin() + 2, ids.end()), c.streams);
    EXPECT_EQ(test::notes(tv, "UNINSTALL"), c.uninstalls);
    EXPECT_EQ(std::count(r.reports.begin(), r.reports.end(), uninstallR), c.uninstalls.empty() ? 0 : 1);
    // Each uninstall's answer is logged, after the line that says why.
    EXPECT_EQ(r.logged.size(), c.uninstalls.size() + (c.uninstalls.empty() ? 0 : 1));
    if (c.message.empty()) {
      ASSERT_TRUE(r.result.has_value()) << r.result.error().message;
      EXPECT_EQ(r.reports.back(), doneR);
      continue;
    }
    ASSERT_FALSE(r.result.has_value());
    EXPECT_EQ(r.result.error().message, c.message);
  }
}

TEST(Install, FailureOutputClasses) {
  const struct {
    std::string output;
    installTrouble trouble;
  } cases[] = {
      {"install failed[118, -11], reason: Author certificate not match :", installTrouble::anotherCopy},
      {"install failed[118, -12], reason: x Package with the same id and different certificate has been already "
       "installed",
       installTrouble::anotherCopy},
      {"install failed[118, -12], reason: Check certificate error : :Package with the same id and different "
       "certificate has been already installed:<-12>",
       installTrouble::anotherCopy},
      // Codes alone are no proof of another copy.
      {"install failed[118012]", installTrouble::other},
      {"install failed[118, -11]", installTrouble::other},
      {"install failed[118, -12]", installTrouble::other},
      {"Check certificate error : :Invalid certificate chain with certificate in signature.:<-3>",
       installTrouble::certificateChain},
      {"install failed[118, -12], reason: Check certificate error : :x:<-2>", installTrouble::certificateChain},
      {"Check certificate error : :Certificate in signature is not valid yet.:<-7>", installTrouble::notYetValid},
      {"Check certificate error : :Certificate in signature is expired.:<-7>", installTrouble::expired},
      {"install failed[118, -12], reason: Check certificate error : :x:<-1>", installTrouble::certificateRefused},
      {"install failed[118, -12], reason: Check certificate error : :x:<-4>", installTrouble::certificateRefused},
      {"install failed[118, -12], reason: Check certificate error : :x:<-5>", installTrouble::certificateRefused},
      {"install failed[118, -12], reason: Check certificate error : :x:<-8>", installTrouble::certificateRefused},
      {"install failed[118, -12], reason: Check certificate error : :x:<-12>", installTrouble::certificateRefused},
      // A code without the checker's words, or words without a code.
      {"install failed[118, -12], reason: x:<-4>", installTrouble::other},
      {"install failed[118, -12], reason: Check certificate error : :x:<-y>", installTrouble::other},
      {"download failed[116]", installTrouble::noSpace},
      {"install failed[118]", installTrouble::other},
      {"", installTrouble::other},
  };
  for (const auto& c : cases) EXPECT_EQ(classifyInstallOutput(c.output), c.trouble) << c.output;
}

// Only a ZIP archive goes to the TV: the self-test takes any file.
TEST(Install, PackageCheck) {
  const std::string end = std::string("PK\x05\x06", 4) + std::string(18, '\0');
  const std::string local = std::string("PK\x03\x04", 4) + std::string(26, '\0');
  const struct {
    const char* name;
    std::string bytes;
    std::string error;  // "" when it is a package
  } cases[] = {
      {"empty", "", "Kurulacak paket boş; TV'ye gönderilmedi."},
      {"text", "package bytes", "Kurulacak dosya bir uygulama paketi (ZIP arşivi) değil; TV'ye gönderilmedi."},
      {"only an end record", end, "Kurulacak dosya bir uygulama paketi (ZIP arşivi) değil; TV'ye gönderilmedi."},
      {"a local header, no end record", local + std::string(100, 'x'),
       "Kurulacak dosya bir uygulama paketi (ZIP arşivi) değil; TV'ye gönderilmedi."},
      {"a ZIP archive", local + "x" + end, ""},
      {"with a comment", local + "x" + end + "comment", ""},
  };
  for (const auto& c : cases) {
    auto r = checkPackage(c.bytes);
    EXPECT_EQ(r ? "" : r.error(), c.error) << c.name;
  }
  // Nothing reaches the TV: this address is never dialed.
  auto r = pushInstallAndLaunch("127.0.0.1", "not a zip", {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().trouble, installTrouble::badPackage);
  EXPECT_EQ(r.error().message, "Kurulacak dosya bir uygulama paketi (ZIP arşivi) değil; TV'ye gönderilmedi.");
}

// The app is installed when the TV fails to start it: success, told apart.
TEST(Install, LaunchThatFails) {
  for (const char* launch : {"ok", "fail"}) {
    SCOPED_TRACE(launch);
    tvsim::process tv({"--launch", launch});
    run r = installOn(tv, "pkg");
    ASSERT_TRUE(r.result.has_value()) << r.result.error().message;
    // std::string makes this compare the text; two const char* would compare addresses.
    const bool ok = std::string(launch) == "ok";
    EXPECT_EQ(r.result->launched, ok);
    EXPECT_EQ(r.reports.back(), (ok ? doneR : report{"done", 100, "Dorvel TV'nize kuruldu."}));
    test::expectCleanLog(tv);
  }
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
    // The untrimmed output of the one attempt: no uninstall, no second one.
    EXPECT_EQ(r.result.error().output, c.raw);
    for (const auto& rep : r.reports) {
      EXPECT_NE(rep.stage, "launch");
      EXPECT_NE(rep.stage, "done");
    }
    test::expectCleanLog(tv);
    EXPECT_EQ(streamIDs(tv), (std::vector<std::string>{"5", "10", "20"}));
  }
}

TEST(Install, PacketSizeFollowsTheTVWithinBounds) {
  const struct {
    const char* maxData;
    std::size_t packet;
  } cases[] = {{"", 4096},  // what TVs announce
               {"0", 4096}, {"65536", 65536}, {"1048576", 262144}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.maxData);
    // An empty string means no option at all, so the simulator announces its own default.
    tvsim::process tv(*c.maxData ? std::vector<std::string>{"--max-data", c.maxData} : std::vector<std::string>{});
    // More than 262144 bytes, so even the largest packet size is filled at least once.
    run r = installOn(tv, std::string(300000, 'w'));
    ASSERT_TRUE(r.result.has_value()) << r.result.error().message;
    std::size_t largest = 0;
    // Only stream 10 carries the package. Field 2 is compared as the stream id and field 4 is read
    // as the size, so packets of the shell commands do not count.
    for (const auto& l : test::received(tv, "WRTE"))
      if (field(l, 2) == "10") largest = std::max<std::size_t>(largest, std::stoul(field(l, 4)));
    EXPECT_EQ(largest, c.packet);
    // The verdict check of the TV allows max(its arg1, 4096): a larger
    // packet shows up as a complaint.
    test::expectCleanLog(tv);
  }
}

// The run ends before the install command, so output stays empty and no install stage is reported.
// Only a refusal by the TV and a locked screen get a trouble of their own; a lost connection or a
// failed handshake is `other`.
TEST(Install, EarlyFailuresHaveNoOutput) {
  // The trouble decides whether the wizard tries again: a refusal with the
  // TV's reason and a locked screen would meet the same answer at once.
  const struct {
    const char* name;
    std::vector<std::string> tv;
    std::string message;
    installTrouble trouble;
  } cases[] = {
      {"handshake", {"--junk", "8"}, "TV SDB el sıkışmasına (CNXN) yanıt vermedi", installTrouble::other},
      {"push refused", {"--sync-verdict", "fail:disk full"}, "TV dosya aktarımını reddetti: disk full",
       installTrouble::pushRefused},
      // At 4096-byte packets, after the second one, in two WRTEs.
      {"push refused mid-stream", {"--sync-fail-early", "No space left on device"},
       "TV dosya aktarımını reddetti: No space left on device", installTrouble::pushRefused},
      {"screen locked", {"--locked"}, std::string(lockedTVMessage), installTrouble::screenLocked},
      {"closed mid-push", {"--fault", "close-mid-push"}, "read tcp 127.0.0.1:PORT: EOF", installTrouble::other},
      {"reset mid-push", {"--fault", "reset-mid-push"}, "read tcp 127.0.0.1:PORT: Connection reset by peer",
       installTrouble::other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tvsim::process tv(c.tv);
    // Large enough for many packets: 100000 bytes at 4096 each are about 25, so the mid-push
    // faults strike while data is still going out.
    run r = installOn(tv, std::string(100000, 'k'));
    ASSERT_FALSE(r.result.has_value());
    std::string want = c.message;
    // The simulated TV's port is known only once it runs, so it is put into the expected text
    // here.
    if (auto p = want.find("PORT"); p != std::string::npos) want.replace(p, 4, std::to_string(tv.port()));
    EXPECT_EQ(r.result.error().message, want);
    EXPECT_EQ(r.result.error().trouble, c.trouble);
    EXPECT_EQ(r.result.error().output, "");
    ASSERT_FALSE(r.reports.empty());
    // The connect stage is reported once the TV is dialed, before the handshake, so even a failed
    // handshake leaves it.
    EXPECT_EQ(r.reports.front(), connectR);
    for (const auto& rep : r.reports) EXPECT_NE(rep.stage, "install");
  }
}

TEST(Install, WithoutSdkToolpathUsesTheDefaultFolder) {
  // The TV answers with a capability, but not with a folder, so the lookup misses and the default
  // path is used.
  tvsim::process tv({"--capabilities", "vendor_name:Samsung\\n"});
  run r = installOn(tv, "pkg");
  ASSERT_TRUE(r.result.has_value()) << r.result.error().message;
  test::expectCleanLog(tv);
  EXPECT_EQ(tv.lines(" SYNC SEND /home/owner/share/tmp/sdk_tools/tmp/DorvelSamsung.wgt 33204").size(), 1u);
}

}  // namespace
}  // namespace dorvel::sdb
