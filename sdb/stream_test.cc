#include "sdb/stream.h"

#include <gtest/gtest.h>

#include "sdb/test_support.h"

namespace dorvel::sdb {
namespace {

TEST(Stream, CollectsOutputAndAcknowledgesEachPieceBeforeOnData) {
  tvsim::process tv({"--duid", "ab\\pcd\\pef"});
  std::vector<std::string> seen;
  {
    connection conn = test::openSession(tv);
    streamResult r = runService(conn, 1, "shell:0 getduid", [&](std::string_view soFar) {
      seen.emplace_back(soFar);
      // The OKAY for this piece must already be on its way to the TV.
      EXPECT_TRUE(tv.waitFor(" RECV OKAY 1 ", seen.size(), std::chrono::milliseconds(2000)))
          << "onData ran before the WRTE was acknowledged";
    });
    EXPECT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.output, "abcdef");
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"ab", "abcd", "abcdef"}));
  test::expectCleanLog(tv);
  // The exact OPEN, and the closing CLSE sent back to the TV's stream id.
  auto open = test::received(tv, "OPEN");
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(test::field(open[0], 5),
            test::hexOf(encodePacket(cmdOPEN, 1, 0, std::string("shell:0 getduid\0", 16))));
  auto clse = test::received(tv, "CLSE");
  ASSERT_EQ(clse.size(), 1u);
  EXPECT_EQ(test::field(clse[0], 2), "1");
  EXPECT_EQ(test::field(clse[0], 3), "256");
}

TEST(Stream, ClosedRightAfterOpenGivesEmptyOutput) {
  tvsim::process tv({"--duid", ""});
  {
    connection conn = test::openSession(tv);
    bool called = false;
    streamResult r = runService(conn, 1, "shell:0 getduid", [&](std::string_view) { called = true; });
    EXPECT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.output, "");
    EXPECT_FALSE(called);
  }
  test::expectCleanLog(tv);
}

TEST(Stream, ReadErrorKeepsOutputSoFar) {
  // The TV acknowledges the OPEN and then falls silent: the deadline ends it.
  tvsim::process tv({"--fault", "stall-duid"});
  connection conn = test::openSession(tv);
  conn.setDeadlineIn(std::chrono::milliseconds(300));
  streamResult r = runShell(conn, 1, "0 getduid");
  EXPECT_EQ(r.error, "read tcp " + conn.peer() + ": i/o timeout");
  EXPECT_EQ(r.output, "");
}

TEST(Stream, WaitForOkayReportsAClosedStream) {
  tvsim::process tv({"--fault", "clse-sync-open"});
  connection conn = test::openSession(tv);
  ASSERT_TRUE(sendPacket(conn, cmdOPEN, 10, 0, std::string("sync:\0", 6)).has_value());
  auto r = waitForOkay(conn, 10);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "TV SDB akışını beklenmedik şekilde kapattı");
}

}  // namespace
}  // namespace dorvel::sdb
