#include "sdb/stream.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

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

TEST(Stream, OutputIsCappedAgainstAFloodingTV) {
  // 40 pieces of 32 KiB (1.25 MiB) before the CLSE: collecting stops at
  // 1 MiB with the output so far, instead of growing until the deadline.
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  std::thread tv([fd = sv[1]] {
    std::string all;
    for (int i = 0; i < 40; ++i) all += encodePacket(cmdWRTE, 9, 1, std::string(32768, 'x'));
    all += encodePacket(cmdCLSE, 9, 1, {});
    for (std::size_t off = 0; off < all.size();) {
      ssize_t n = send(fd, all.data() + off, all.size() - off, MSG_NOSIGNAL);
      if (n <= 0) break;
      off += static_cast<std::size_t>(n);
    }
    close(fd);
  });
  connection conn = connection::adopt(sv[0], "tv");
  conn.setDeadlineIn(std::chrono::seconds(10));
  streamResult r = runShell(conn, 1, "0 getduid");
  conn.close();
  tv.join();
  EXPECT_EQ(r.error, "TV'nin yanıtı çok uzun: 1 MiB sınırı aşıldı");
  EXPECT_EQ(r.output, std::string(maxStreamOutput, 'x'));
}

}  // namespace
}  // namespace dorvel::sdb
