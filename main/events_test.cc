// The event stream, over a real server on an ephemeral loopback port.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <map>
#include <optional>
#include <thread>
#include <tuple>

#include "main/test_http.h"
#include "main/test_util.h"

namespace dorvel::testing {
namespace {

payload note(const std::string& text) { return {{"n", text}}; }

// What every stream opens with, after the greeting, while no install runs.
const std::string noInstall = "data: " R"({"event":"installState","payload":{"running":false}})" "\n\n";

TEST(EventStream, GreetingHeadersAndFirstBytes) {
  wizardServer w;
  eventStream s(w);
  EXPECT_EQ(s.status(), 200);
  EXPECT_EQ(s.header(http::field::content_type), "text/event-stream");
  EXPECT_EQ(s.header(http::field::cache_control), "no-store");
  ASSERT_TRUE(s.readUntil(noInstall));
  EXPECT_EQ(s.data, ": hello\n\n" + noInstall);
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
  EXPECT_EQ(one.data, ": hello\n\n" + noInstall + "data: " + want[0] + "\n\ndata: " + want[1] + "\n\n");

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
  EXPECT_TRUE(s.data.starts_with(": hello\n\n" + noInstall + ": ping\n\n"));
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

// Any page in the browser, and any local program, can ask for the stream;
// without the token it is refused, ends its connection and costs the
// wizard's own page nothing: four such requests used to end its stream.
TEST(EventStream, OnlyAGetWithTheTokenOpensAStream) {
  wizardServer w;
  eventStream page(w);
  ASSERT_TRUE(w.waitStreams(1));
  const std::string tok = w.a->token;
  std::string upper = tok;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct {
    const char* what;
    std::string method, target;
    std::map<std::string, std::string> headers;
  } refused[] = {
      {"no token", "GET", "/api/events", {}},
      {"empty token", "GET", "/api/events?token=", {}},
      {"wrong token", "GET", "/api/events?token=00000000000000000000000000000000", {}},
      {"token in capitals", "GET", "/api/events?token=" + upper, {}},
      {"token with a tail", "GET", "/api/events?token=" + tok + "0", {}},
      {"token cut short", "GET", "/api/events?token=" + tok.substr(1), {}},
      {"token under another name", "GET", "/api/events?tok=" + tok, {}},
      {"token in the header only", "GET", "/api/events", {{"X-Dorvel-Token", tok}}},
      {"POST with the token", "POST", "/api/events?token=" + tok, {}},
      {"OPTIONS with the token", "OPTIONS", "/api/events?token=" + tok, {}},
  };
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : refused) {
      auto r = w.request(c.method, c.target, "", c.headers);
      EXPECT_EQ(r.status, 403) << c.what;
      EXPECT_EQ(r.body, "forbidden\n") << c.what;
      EXPECT_EQ(r.header("connection"), "close") << c.what;
      EXPECT_EQ(w.streams(), 1u) << c.what;
    }
  }
  // A refused request that would keep its connection still loses it.
  {
    asio::io_context ioc;
    tcp::socket sock(ioc);
    sock.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), w.port));
    asio::write(sock, asio::buffer("GET /api/events HTTP/1.1\r\nHost: " + w.host() + "\r\n\r\n"));
    std::string got;
    boost::system::error_code ec;
    char buf[1024];
    while (!ec) got.append(buf, sock.read_some(asio::buffer(buf), ec));
    EXPECT_EQ(ec, asio::error::eof);
    EXPECT_TRUE(got.starts_with("HTTP/1.1 403 Forbidden\r\n")) << got;
  }
  // HEAD with the token: the head of a stream, and no page counted.
  auto head = w.request("HEAD", w.streamPath());
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-type"), "text/event-stream");
  EXPECT_EQ(w.streams(), 1u);
  // The page's stream was never touched: its next event is the next event.
  w.a->emit("after", note("x"));
  EXPECT_EQ(page.waitEvents(1), std::vector<std::string>{R"({"event":"after","payload":{"n":"x"}})"});
  EXPECT_EQ(page.data.find("streamReplaced"), std::string::npos);
}

// Events for one page reach the streams that page opened, and only those.
TEST(EventStream, EmitToOnePageReachesItsStreamsOnly) {
  wizardServer w;
  eventStream a(w, w.streamPath("aaaa")), b(w, w.streamPath("bbbb")), anonymous(w);
  ASSERT_TRUE(w.waitStreams(3));
  w.a->emitTo("bbbb", "forB", note("1"));
  w.a->emitTo("", "forNobody", note("2"));
  w.a->emit("forAll", note("3"));
  EXPECT_EQ(b.waitEvents(2), (std::vector<std::string>{R"({"event":"forB","payload":{"n":"1"}})",
                                                       R"({"event":"forAll","payload":{"n":"3"}})"}));
  EXPECT_EQ(a.waitEvents(1), std::vector<std::string>{R"({"event":"forAll","payload":{"n":"3"}})"});
  EXPECT_EQ(anonymous.waitEvents(1), std::vector<std::string>{R"({"event":"forAll","payload":{"n":"3"}})"});
}

// A tab whose stream another tab took over says that it is still open: the
// idle watcher counts it as a page, and it learns whether it may take the
// page back.
TEST(EventStream, AKeepAliveWithTheTokenCountsAsAnOpenPage) {
  appTimings t;
  t.abandonAfter = 1000ms;
  wizardServer w("", t);
  {
    std::lock_guard lock(w.a->mu);
    w.a->lastSeen -= 10s;  // long abandoned
  }
  EXPECT_TRUE(w.a->abandoned());
  for (const auto& [what, method, headers] :
       std::vector<std::tuple<std::string, std::string, std::map<std::string, std::string>>>{
           {"no token", "GET", {}},
           {"wrong token", "GET", {{"X-Dorvel-Token", "00000000000000000000000000000000"}}},
           {"POST", "POST", {{"X-Dorvel-Token", w.a->token}}}}) {
    EXPECT_EQ(w.request(method, "/api/alive", "", headers).status, 403) << what;
  }
  EXPECT_TRUE(w.a->abandoned());
  auto r = w.request("GET", "/api/alive", "", {{"X-Dorvel-Token", w.a->token}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("content-type"), "application/json");
  EXPECT_EQ(r.body, R"({"installing":false,"streams":0})");
  EXPECT_FALSE(w.a->abandoned());
  {
    std::lock_guard lock(w.a->mu);
    w.a->installing = true;
  }
  eventStream s(w);
  ASSERT_TRUE(w.waitStreams(1));
  r = w.request("GET", "/api/alive", "", {{"X-Dorvel-Token", w.a->token}});
  EXPECT_EQ(r.body, R"({"installing":true,"streams":1})");
  std::lock_guard lock(w.a->mu);
  w.a->installing = false;
}


// What decides whether the clock countdown's retry runs: an open stream, a
// veiled tab's recent keep-alive, or a stream that comes back within the
// grace (a reload).
TEST(EventStream, APageIsOpenWithAStreamAVeiledTabOrOneThatComesBack) {
  wizardServer w;
  EXPECT_FALSE(w.a->pageOpen(0ms));
  {
    eventStream s(w);
    ASSERT_TRUE(w.waitStreams(1));
    EXPECT_TRUE(w.a->pageOpen(0ms));
  }
  ASSERT_TRUE(eventually([&] { return w.streams() == 0; }));
  EXPECT_FALSE(w.a->pageOpen(0ms)) << "a closed tab";

  const auto asked = std::chrono::steady_clock::now();
  std::optional<eventStream> reloaded;
  std::thread reload([&] {
    std::this_thread::sleep_for(300ms);
    reloaded.emplace(w);
  });
  EXPECT_TRUE(w.a->pageOpen(3s));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);
  reload.join();
  reloaded.reset();
  ASSERT_TRUE(eventually([&] { return w.streams() == 0; }));
  const auto since = std::chrono::steady_clock::now();
  EXPECT_FALSE(w.a->pageOpen(300ms));
  EXPECT_GE(std::chrono::steady_clock::now() - since, 300ms);

  EXPECT_EQ(w.request("GET", "/api/alive", "", {{"X-Dorvel-Token", w.a->token}}).status, 200);
  EXPECT_TRUE(w.a->pageOpen(0ms)) << "a veiled tab that just said it is there";
  {
    std::lock_guard lock(w.a->mu);
    w.a->aliveSeen -= 25s;
  }
  EXPECT_FALSE(w.a->pageOpen(0ms)) << "a veiled tab silent for longer than its keep-alive";
}

}  // namespace
}  // namespace dorvel::testing
