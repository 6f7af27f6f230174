// The event stream, over a real server on an ephemeral loopback port.
#include <gtest/gtest.h>

#include <atomic>

#include "main/test_http.h"

namespace dorvel::testing {
namespace {

payload note(const std::string& text) { return {{"n", text}}; }

TEST(EventStream, GreetingHeadersAndFirstBytes) {
  wizardServer w;
  eventStream s(w);
  EXPECT_EQ(s.status(), 200);
  EXPECT_EQ(s.header(http::field::content_type), "text/event-stream");
  EXPECT_EQ(s.header(http::field::cache_control), "no-store");
  ASSERT_TRUE(s.readUntil("\n\n"));
  EXPECT_EQ(s.data, ": hello\n\n");
}

TEST(EventStream, TwoStreamsGetEveryEventInOrderAndALateOneNoEarlierEvents) {
  wizardServer w;
  eventStream one(w), two(w);
  ASSERT_TRUE(w.waitStreams(2));
  w.a->emit("first", note("1"));
  w.a->emit("second", note("<2>"));
  std::vector<std::string> want = {R"({"event":"first","payload":{"n":"1"}})",
                                   R"({"event":"second","payload":{"n":"\u003c2\u003e"}})"};
  EXPECT_EQ(one.waitEvents(2), want);
  EXPECT_EQ(two.waitEvents(2), want);
  EXPECT_EQ(one.data, ": hello\n\ndata: " + want[0] + "\n\ndata: " + want[1] + "\n\n");

  eventStream late(w);
  ASSERT_TRUE(w.waitStreams(3));
  w.a->emit("third", note("3"));
  EXPECT_EQ(late.waitEvents(1), std::vector<std::string>{R"({"event":"third","payload":{"n":"3"}})"});
}

TEST(EventStream, FirstPageHookRunsOnceBeforeTheFirstStreamOpens) {
  std::atomic<int> calls = 0;
  wizardServer w("", {}, [&calls] { ++calls; });
  EXPECT_EQ(calls, 0) << "not at start";
  {
    eventStream one(w);
    ASSERT_TRUE(one.readUntil("\n\n"));
    EXPECT_EQ(calls, 1);
  }
  // A reload, and a second tab: the system has been asked already.
  eventStream again(w), other(w);
  ASSERT_TRUE(again.readUntil("\n\n"));
  ASSERT_TRUE(other.readUntil("\n\n"));
  EXPECT_EQ(calls, 1);
}

TEST(EventStream, QuietStreamGetsPings) {
  appTimings t;
  t.ping = 100ms;
  wizardServer w("", t);
  eventStream s(w);
  ASSERT_TRUE(s.readUntil(": ping\n\n: ping\n\n"));
  EXPECT_TRUE(s.data.starts_with(": hello\n\n: ping\n\n"));
}

TEST(EventStream, FullQueueKeepsTheOldest32) {
  app a("t", "");
  auto q = std::make_shared<eventQueue>();
  auto other = std::make_shared<eventQueue>();
  {
    std::lock_guard lock(a.mu);
    a.clients.insert(q);
    a.clients.insert(other);
  }
  for (int i = 0; i < 40; ++i) a.emit("e", note(std::to_string(i)));
  // Room again in the other queue: later events still reach it.
  for (int i = 0; i < 32; ++i) {
    auto e = q->take(0ms);
    ASSERT_TRUE(e);
    EXPECT_EQ(std::get<std::string>(e->Payload->at("n")), std::to_string(i));
  }
  EXPECT_FALSE(q->take(0ms));
  ASSERT_TRUE(other->take(0ms));
  a.emit("e", note("40"));
  for (int i = 1; i < 32; ++i) ASSERT_TRUE(other->take(0ms));
  EXPECT_EQ(std::get<std::string>(other->take(0ms)->Payload->at("n")), "40");
}

TEST(EventStream, ClosedTabIsDeregisteredPromptlyAndMovesLastSeen) {
  wizardServer w;
  auto before = std::chrono::steady_clock::now();
  {
    eventStream s(w);
    ASSERT_TRUE(w.waitStreams(1));
    ASSERT_TRUE(s.readUntil("\n\n"));
  }  // the browser closes the tab; nothing is written to the stream after that
  EXPECT_TRUE(w.waitStreams(0));
  std::lock_guard lock(w.a->mu);
  EXPECT_GT(w.a->lastSeen, before);
}

TEST(EventStream, EmitWithoutPagesOnlyLogs) {
  wizardServer w;
  w.a->emit("nobody", note("x"));  // must neither block nor fail
  eventStream s(w);
  ASSERT_TRUE(w.waitStreams(1));
  w.a->progress("auth", 5, "Samsung hesabı açılıyor");
  EXPECT_EQ(s.waitEvents(1),
            std::vector<std::string>{"{\"event\":\"installProgress\",\"payload\":{\"message\":\"Samsung "
                                     "hesabı açılıyor\",\"percent\":5,\"stage\":\"auth\"}}"});
}

}  // namespace
}  // namespace dorvel::testing
