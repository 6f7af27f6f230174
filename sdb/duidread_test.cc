// The DUID read's one retry on a fresh connection, against the simulated TV.
#include "sdb/duidread.h"

#include <gtest/gtest.h>

#include <mutex>

#include "sdb/discovery.h"
#include "sdb/notes.h"
#include "sdb/probe.h"
#include "sdb/test_support.h"

namespace dorvel::sdb {
namespace {

std::mutex notesMu;
std::vector<std::string> notesSeen;

void keep(std::string_view line) {
  std::lock_guard lock(notesMu);
  notesSeen.emplace_back(line);
}

// Catches the log lines of the SDB work while it lives.
struct noteCatcher {
  noteCatcher() {
    std::lock_guard lock(notesMu);
    notesSeen.clear();
    setNoteSink(&keep);
  }
  ~noteCatcher() { setNoteSink(nullptr); }
  std::vector<std::string> lines() {
    std::lock_guard lock(notesMu);
    return notesSeen;
  }
};

TEST(DUIDRetry, OnceOnAFreshConnectionWhenTheTVClosesOrAnswersNothing) {
  const std::string retried = "DUID read from 127.0.0.1 failed, retrying on a fresh connection: ";
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::size_t connections;
    std::string error;  // empty: the DUID below is read
    std::string duid;
    std::string note;  // after `retried`; empty: no retry
  } cases[] = {
      {"answered at once", {}, 1, "", "1.0#ABCDEFGHIJKLM", ""},
      {"first read closed", {"--fault", "close-duid", "--fault-count", "1"}, 2, "", "1.0#ABCDEFGHIJKLM",
       "read tcp 127.0.0.1:PORT: EOF"},
      {"both reads closed", {"--fault", "close-duid", "--fault-count", "2"}, 2, "read tcp 127.0.0.1:PORT: EOF", "",
       "read tcp 127.0.0.1:PORT: EOF"},
      {"first answer empty", {"--fault", "empty-duid", "--fault-count", "1"}, 2, "", "1.0#ABCDEFGHIJKLM",
       "empty answer"},
      {"always empty", {"--duid", ""}, 2, "", "", "empty answer"},
      {"a DUID that needs the gadget is no retry", {"--duid", "sh: getduid: not found", "--gadget", "2.0#G"}, 1,
       "", "2.0#G", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tvsim::process tv(c.args);
    const std::string port = std::to_string(tv.port());
    auto fill = [&](std::string s) {
      if (auto at = s.find("PORT"); at != std::string::npos) s.replace(at, 4, port);
      return s;
    };
    noteCatcher notes;
    auto got = readTVDUID("127.0.0.1", tv.port(), std::chrono::seconds(2), std::chrono::seconds(8));
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(got->duid.DUID, c.duid);
      EXPECT_EQ(got->banner, "UE55TU8000");
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), fill(c.error));
    }
    EXPECT_TRUE(tv.waitFor(" CLOSED", c.connections));
    EXPECT_EQ(tv.lines(" ACCEPT ").size(), c.connections);
    EXPECT_EQ(test::received(tv, "CNXN").size(), c.connections);
    // The fallback order on each connection as before: getduid first.
    EXPECT_EQ(tv.lines(" OPEN 1 shell:0 getduid").size(), c.connections);
    if (c.note.empty()) {
      EXPECT_TRUE(notes.lines().empty());
    } else {
      EXPECT_EQ(notes.lines(), std::vector<std::string>{retried + fill(c.note)});
    }
    for (const auto& l : tv.lines(" ERROR ")) ADD_FAILURE() << "TV complained: " << l;
  }
}

TEST(DUIDRetry, NoRetryForATVThatStalls) {
  noteCatcher notes;
  tvsim::process tv({"--fault", "stall-duid"});
  auto got = readTVDUID("127.0.0.1", tv.port(), std::chrono::seconds(2), std::chrono::milliseconds(300));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "read tcp 127.0.0.1:" + std::to_string(tv.port()) + ": i/o timeout");
  EXPECT_EQ(tv.lines(" ACCEPT ").size(), 1u);
  EXPECT_TRUE(notes.lines().empty());
}

TEST(DUIDRetry, TheDirectConnectionGivesTodaysErrors) {
  tvsim::process empty({"--duid", ""});
  auto got = connectAndReadDUID("127.0.0.1", empty.port());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "TV bağlantısı kuruldu ancak DUID okunamadı ()");
  tvsim::process closing({"--fault", "close-duid"});
  got = connectAndReadDUID("127.0.0.1", closing.port());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "read tcp 127.0.0.1:" + std::to_string(closing.port()) + ": EOF");
  tvsim::process once({"--fault", "close-duid", "--fault-count", "1"});
  got = connectAndReadDUID("127.0.0.1", once.port());
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(got->DUID, "1.0#ABCDEFGHIJKLM");
  auto probed = probeTV("127.0.0.1", once.port());
  ASSERT_TRUE(probed.has_value());
  EXPECT_EQ(probed->DUID, "1.0#ABCDEFGHIJKLM");
}

}  // namespace
}  // namespace dorvel::sdb
