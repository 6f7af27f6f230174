// The server against peers that break the rules: refusals before the
// handler, caps, deadlines, the connection cap and streams that stop reading.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio.hpp>
#include <chrono>
#include <string>
#include <thread>

#include "net/http_server.h"
#include "net/parser.h"

namespace dorvel::net {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

// A client for exchanges that are expected to go wrong: errors end a call instead of throwing, and
// the reads have a time limit, so a server that fails to close gives a failed check, not a hang.
struct peer {
  asio::io_context ioc;
  tcp::socket sock{ioc};
  // `receiveBuffer`: when set, the socket's receive buffer (SO_RCVBUF) is
  // made that small before connecting, for a peer that takes its answers
  // slowly or not at all.
  explicit peer(std::uint16_t port, int receiveBuffer = 0) {
    // The socket is opened by hand because the option needs an open socket, and it is set before
    // connect() so that the connection starts with the small receive window.
    if (receiveBuffer > 0) {
      sock.open(tcp::v4());
      sock.set_option(asio::socket_base::receive_buffer_size(receiveBuffer));
    }
    sock.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  }
  // False when the server closed or reset the connection while bytes were still going out, which
  // is normal for a request refused early.
  bool send(std::string_view bytes) {
    boost::system::error_code ec;
    asio::write(sock, asio::buffer(bytes.data(), bytes.size()), ec);
    return !ec;
  }
  // Everything until the server closes (or `limit` passes).
  std::string readToEnd(std::chrono::milliseconds limit = 10s) {
    std::string out;
    const auto until = steady::now() + limit;
    // A blocking read could outlast `limit`, so the socket is polled every 5 ms instead. It stays
    // non-blocking afterwards, so a later send() reports false if the socket buffer is full.
    sock.non_blocking(true);
    char chunk[4096];
    while (steady::now() < until) {
      boost::system::error_code ec;
      std::size_t n = sock.read_some(asio::buffer(chunk), ec);
      if (ec == asio::error::would_block) {
        std::this_thread::sleep_for(5ms);
        continue;
      }
      // An orderly close and a reset both end the loop; what came before is still returned.
      if (ec) break;
      out.append(chunk, n);
    }
    return out;
  }
  // True when the server has closed the connection within `limit`.
  bool closedWithin(std::chrono::milliseconds limit) {
    const auto until = steady::now() + limit;
    sock.non_blocking(true);
    char c[4096];
    while (steady::now() < until) {
      boost::system::error_code ec;
      // Bytes that arrive are thrown away: only the close counts, so an answer sent before it
      // doesn't disturb the check, but can't be read later either.
      sock.read_some(asio::buffer(c), ec);
      if (ec == asio::error::would_block) {
        std::this_thread::sleep_for(5ms);
        continue;
      }
      if (ec) return true;
    }
    return false;
  }
};

// Counts handler runs, so a test can prove that a request was refused before it got that far. The
// lambda holds `this`, so the object must be declared before the server and outlive it.
struct counted {
  std::atomic<int> runs{0};
  httpServer::handler handler() {
    return [this](const httpRequest&, responseWriter& w) {
      ++runs;
      w.write("ran");
    };
  }
};

std::unique_ptr<httpServer> start(httpServer::handler h, httpServer::options o) {
  auto s = httpServer::listen("127.0.0.1", 0, std::move(o));
  EXPECT_TRUE(s.has_value()) << s.error();
  (*s)->serve(std::move(h));
  return std::move(*s);
}

// Without a line break, find() gives npos and the whole text comes back; an empty answer gives an
// empty line, which fails the comparison instead of throwing.
std::string statusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

TEST(Refusals, BrokenFramingNeverReachesTheHandler) {
  // Longer than the caps on the request line, the headers, a chunk-size line and a trailer, so one
  // string serves all the over-long rows.
  const std::string big(20000, 'a');
  struct row {
    const char* what;
    std::string bytes;
    const char* status;
  };
  const row rows[] = {
      {"duplicate Host, the allowed one first",
       "GET / HTTP/1.1\r\nHost: 127.0.0.1:1\r\nHost: evil.example\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"absolute form naming another host", "GET http://evil.example/ HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n",
       "HTTP/1.1 403 Forbidden"},
      {"invalid chunk size",
       "POST / HTTP/1.1\r\nHost: 127.0.0.1:1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"over-long request line", "GET /" + big + " HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n",
       "HTTP/1.1 414 URI Too Long"},
      {"over-long headers", "GET / HTTP/1.1\r\nHost: 127.0.0.1:1\r\nX-Pad: " + big + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"endless chunk-size line",
       "POST / HTTP/1.1\r\nHost: 127.0.0.1:1\r\nTransfer-Encoding: chunked\r\n\r\n1;" + big,
       "HTTP/1.1 400 Bad Request"},
      {"endless trailer",
       "POST / HTTP/1.1\r\nHost: 127.0.0.1:1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\nX-T: " + big,
       "HTTP/1.1 400 Bad Request"},
      {"not HTTP", "THIS IS NOT HTTP\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      // A body whose length two parsers could read differently.
      {"Transfer-Encoding not ending in chunked", "POST / HTTP/1.1\r\nHost: 127.0.0.1:1\r\nTransfer-Encoding: gzip\r\n\r\nGET /smuggled HTTP/1.1\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"Transfer-Encoding not ending in chunked, with a length",
       "POST / HTTP/1.1\r\nHost: 127.0.0.1:1\r\nTransfer-Encoding: gzip\r\nContent-Length: 3\r\n\r\nabc",
       "HTTP/1.1 400 Bad Request"},
      {"chunked, then another coding",
       "POST / HTTP/1.1\r\nHost: 127.0.0.1:1\r\nTransfer-Encoding: chunked, gzip\r\n\r\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"chunked in a second Transfer-Encoding line after another",
       "POST / HTTP/1.1\r\nHost: 127.0.0.1:1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n\r\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"chunked and a Content-Length",
       "POST / HTTP/1.1\r\nHost: 127.0.0.1:1\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"a Content-Length, then chunked",
       "POST / HTTP/1.1\r\nHost: 127.0.0.1:1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"request line and headers each under the cap, over it together",
       "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\nHost: 127.0.0.1:1\r\nX-Pad: " + std::string(9000, 'b') +
           "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
  };
  counted c;
  httpServer::options o;
  // The Host value used throughout the table has to be listed here, or rows meant to fail on
  // framing could be refused for their host instead.
  o.allowedHosts = {"127.0.0.1:1"};
  auto srv = start(c.handler(), o);
  for (const auto& r : rows) {
    // Each row gets a fresh connection, since a refusal closes the old one. That close also ends
    // readToEnd() before its limit.
    peer p(srv->port());
    p.send(r.bytes);
    EXPECT_EQ(statusLine(p.readToEnd()), r.status) << r.what;
    // The same bytes parsed in memory, as the fuzz target does.
    auto parsed = parseBuffered(r.bytes, 4096, o.allowedHosts);
    // The code starts at offset 9, after "HTTP/1.1 ", and has three digits: "HTTP/1.1 414 URI Too
    // Long" gives 414. The socket path and the in-memory path must agree on it.
    EXPECT_EQ(parsed.status, std::stoi(std::string(r.status).substr(9, 3))) << r.what;
  }
  // Checked once after the loop: a single row that slipped through would leave the count above
  // zero.
  EXPECT_EQ(c.runs.load(), 0);

  // What passes the same rules reaches the handler.
  peer chunked(srv->port());
  // Here chunked is the last coding, so the body's end is well defined. `Connection: close` makes
  // the server close after the answer, so readToEnd() doesn't have to run into its limit.
  chunked.send("POST / HTTP/1.1\r\nHost: 127.0.0.1:1\r\nTransfer-Encoding: gzip, chunked\r\nConnection: close\r\n\r\n0\r\n\r\n");
  EXPECT_EQ(statusLine(chunked.readToEnd()), "HTTP/1.1 200 OK");
  EXPECT_EQ(c.runs.load(), 1);
  c.runs = 0;
  peer ok(srv->port());
  // An absolute target is accepted when its host is an allowed one; the table above has the
  // refused counterpart.
  ok.send("GET http://127.0.0.1:1/x HTTP/1.1\r\nHost: 127.0.0.1:1\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(statusLine(ok.readToEnd()), "HTTP/1.1 200 OK");
  EXPECT_EQ(c.runs.load(), 1);
}

TEST(Deadlines, IdleHeadAndBody) {
  counted c;
  httpServer::options o;
  // The idle time is longer than the 400 ms pause below and the head time is shorter, so the late
  // request gets through only if the head's clock is not started by the connect.
  o.idleTimeout = 600ms;
  o.headerTimeout = 300ms;
  o.bodyTimeout = 300ms;
  auto srv = start(c.handler(), o);

  // The head's time counts from its first byte: a late start is no fault.
  peer late(srv->port());
  std::this_thread::sleep_for(400ms);
  late.send("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(statusLine(late.readToEnd()), "HTTP/1.1 200 OK");

  // Nothing sent at all: closed after the idle time, not before.
  auto t0 = steady::now();
  peer idle(srv->port());
  EXPECT_TRUE(idle.closedWithin(5s));
  // Taken from before the connect and compared with 500 ms, not 600, to leave some slack for timer
  // granularity. It rules out the 300 ms deadlines having closed the connection.
  EXPECT_GE(steady::now() - t0, 500ms);

  // A head that drips: closed after the head time.
  peer slowHead(srv->port());
  slowHead.send("GET / HTTP/1.1\r\n");
  t0 = steady::now();
  EXPECT_TRUE(slowHead.closedWithin(5s));
  // Far below the 5 s that closedWithin() would allow, with ample room above the 300 ms deadline
  // for a busy machine.
  EXPECT_LT(steady::now() - t0, 2s);

  // A body that never completes: closed after the body time, unanswered.
  peer slowBody(srv->port());
  // Sends 3 of the 100 announced bytes, so the head is complete and only the body's deadline can
  // apply.
  slowBody.send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nabc");
  EXPECT_EQ(slowBody.readToEnd(5s), "");
  // The one run is the late request's; the three stalled connections added none.
  EXPECT_EQ(c.runs.load(), 1);
}

TEST(ConnectionCap, TheOldestIdleConnectionMakesRoom) {
  counted c;
  httpServer::options o;
  o.maxConnections = 4;
  auto srv = start(c.handler(), o);
  std::vector<std::unique_ptr<peer>> idle;
  for (int i = 0; i < 4; ++i) {
    idle.push_back(std::make_unique<peer>(srv->port()));
    std::this_thread::sleep_for(20ms);  // a clear order of age
  }
  // connect() can succeed before the server has accepted the connection, so the count is polled
  // until the cap is really reached; the newcomer would otherwise find a free place.
  for (int i = 0; i < 100 && srv->connections() < 4; ++i) std::this_thread::sleep_for(10ms);
  peer fresh(srv->port());
  fresh.send("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(statusLine(fresh.readToEnd()), "HTTP/1.1 200 OK");
  EXPECT_TRUE(idle[0]->closedWithin(2s));
  // Only one place was needed, so the second oldest must still be open.
  EXPECT_FALSE(idle[1]->closedWithin(100ms));
}

// Whatever holds the connections, a page load finds room: every holder that
// waits on its peer can be evicted, and streams are capped apart.
TEST(ConnectionCap, APageLoadFindsRoomWhateverHoldsTheCap) {
  constexpr std::size_t cap = 8;
  const std::string idle = "";
  const std::string slowHead = "GET / HTTP/1.1\r\nHost: x\r\n";
  // Announces 10 bytes and sends none, so the server is left waiting for the body.
  const std::string stalledBody = "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\n";
  const std::string stream = "GET /events HTTP/1.1\r\nHost: x\r\n\r\n";
  // An answer far beyond what the send buffers of a peer that never reads
  // can take: its write makes no progress.
  const std::string unread = "GET /big HTTP/1.1\r\nHost: x\r\n\r\n";
  // 4 << 20 is 4 MiB. The handlers refer to this string, so it is declared outside the loop that
  // creates the servers.
  const std::string big(4 << 20, 'x');
  struct row {
    const char* what;
    std::vector<std::string> holders;  // what each holder sends, oldest first
  };
  const row rows[] = {
      {"idle", std::vector<std::string>(cap, idle)},
      {"slow heads", std::vector<std::string>(cap, slowHead)},
      {"stalled bodies", std::vector<std::string>(cap, stalledBody)},
      {"streams", std::vector<std::string>(cap, stream)},
      {"answers never read", std::vector<std::string>(cap, unread)},
      {"a mix", {stream, stalledBody, unread, slowHead, idle, stream, unread, stream}},
  };
  // Pins the default that this test leans on: a body deadline longer than the 5 s a page load is
  // given below, so stalled bodies have to make room by eviction, not by timing out.
  EXPECT_EQ(httpServer::options{}.bodyTimeout, std::chrono::milliseconds(10000));
  for (const auto& r : rows) {
    counted c;
    httpServer::options o;
    o.maxConnections = cap;
    auto handler = [&](const httpRequest& req, responseWriter& w) {
      // The two special paths are sorted out first; what remains, the page loads, goes to the
      // counting handler and is answered with a short body.
      if (req.path() == "/big") return w.write(big);
      if (req.path() != "/events") return c.handler()(req, w);
      streamOptions so;
      so.greeting = ": hello\n\n";
      // nullopt means nothing to send for now, not the end: the stream stays open and holds its
      // connection.
      so.next = []() -> std::optional<std::string> { return std::nullopt; };
      w.stream(std::move(so));
    };
    auto srv = start(handler, o);
    std::vector<std::unique_ptr<peer>> holders;
    for (const auto& bytes : r.holders) {
      // Asks for a one-byte receive buffer, which the system raises to its own minimum. That keeps
      // the peer's side small, so an unread answer soon stops moving.
      holders.push_back(std::make_unique<peer>(srv->port(), 1));
      if (!bytes.empty()) holders.back()->send(bytes);
      std::this_thread::sleep_for(10ms);  // a clear order of age
    }
    // Waits at most 2 s (200 times 10 ms) and checks nothing, because streams have a cap of their
    // own and may keep the count below 8.
    for (int i = 0; i < 200 && srv->connections() < std::min<std::size_t>(cap, r.holders.size()); ++i) {
      std::this_thread::sleep_for(10ms);
    }
    // Two page loads accepted back to back: each makes room of its own.
    peer first(srv->port()), second(srv->port());
    for (int i = 0; i < 200 && srv->connections() > cap; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_LE(srv->connections(), cap) << r.what;
    // Both were connected before either sends, so the second one's arrival must not cost the first
    // its place.
    for (peer* p : {&first, &second}) {
      p->send("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
      EXPECT_EQ(statusLine(p->readToEnd(5s)), "HTTP/1.1 200 OK") << r.what;
    }
  }
}

// Peers that pipeline many requests and never read, with one-byte receive
// buffers: each turns from waiting on its peer to busy and back, so a
// connection chosen to make room is often busy by the time it is told to
// go. The newcomer then needs another one's room, or goes itself.
TEST(ConnectionCap, HoldsWhenTheConnectionChosenToMakeRoomTurnsBusyFirst) {
  constexpr std::size_t cap = 8;
  const std::string body(64 * 1024, 'x');
  httpServer::options o;
  o.maxConnections = cap;
  auto srv = start([&](const httpRequest&, responseWriter& w) { w.write(body); }, o);
  std::string pipelined;
  // 100 answers of 64 KiB come to 6.25 MiB for each peer, so the server can't finish a pipeline
  // that nobody reads.
  for (int i = 0; i < 100; ++i) pipelined += "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  std::vector<std::unique_ptr<peer>> flood;
  std::size_t most = 0;
  for (int i = 0; i < 60; ++i) {
    flood.push_back(std::make_unique<peer>(srv->port(), 1));
    flood.back()->send(pipelined);
    // Kept for the failure message only: while evicted connections are still closing, the count
    // may pass the cap for a moment, so the peak is not checked.
    most = std::max(most, srv->connections());
  }
  // Connections closed to make room may take a moment to be gone; the
  // ones that stay never exceed the cap.
  for (int i = 0; i < 300 && srv->connections() > cap; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_LE(srv->connections(), cap) << "at most " << most << " during the flood";
  peer page(srv->port());
  page.send("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  const std::string got = page.readToEnd(5s);
  EXPECT_EQ(statusLine(got), "HTTP/1.1 200 OK");
  // The body is compared too, since a connection cut off in the middle of its answer would still
  // show a 200 status line.
  EXPECT_TRUE(got.ends_with(body));
}

TEST(ConnectionCap, BudgetKeepsAReserveBelowTheDescriptorLimit) {
  struct row {
    std::size_t limit, bridge, signIn;
  };
  // For 256 descriptors the shares are 128 and 64, and with 32 more that makes 224, below the
  // limit. At 20000 the shares stop at 1024 and 256. At 40 they are 8 and 8, which with 32 would
  // be 48, so the reserve is checked from 256 up.
  for (auto r : {row{256, 128, 64}, row{1024, 640, 256}, row{20000, 1024, 256}, row{40, 8, 8}}) {
    EXPECT_EQ(connectionBudget(r.limit, listenerRole::bridge), r.bridge) << r.limit;
    EXPECT_EQ(connectionBudget(r.limit, listenerRole::signIn), r.signIn) << r.limit;
    if (r.limit >= 256) {
      EXPECT_LT(r.bridge + r.signIn + 32, r.limit);
    }
  }
}

TEST(Streams, APageThatStopsReadingIsDroppedAfterTheWriteDeadline) {
  std::atomic<bool> ended{false};
  const std::string piece(64 * 1024, 'x');
  std::shared_ptr<streamHandle> handle;
  auto srv = start(
      [&](const httpRequest&, responseWriter& w) {
        streamOptions o;
        o.greeting = ": hello\n\n";
        o.writeDeadline = 300ms;
        // Never returns nullopt, so the server keeps writing until the socket buffers are full and
        // a write stalls past the 300 ms deadline.
        o.next = [&]() -> std::optional<std::string> { return piece; };  // always more
        o.ended = [&] { ended = true; };
        handle = w.stream(std::move(o));
      },
      {});
  peer p(srv->port());
  // Shrunk before the request goes out, so that the server's writes back up after less data.
  int small = 4096;
  ::setsockopt(p.sock.native_handle(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  p.send("GET /events HTTP/1.1\r\nHost: x\r\n\r\n");
  // The peer never reads: the server's writes back up and time out.
  for (int i = 0; i < 500 && !ended.load(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(ended.load());
  handle->wake();  // harmless once ended
  // `ended` may be called before the connection has left the server's count, so the count is
  // polled separately.
  for (int i = 0; i < 200 && srv->connections() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(srv->connections(), 0u);
}

TEST(Streams, KeepAliveAndWakeUps) {
  // Guards both `ready` and `handle`, which the server's side and the test thread share.
  std::mutex mu;
  std::vector<std::string> ready;
  std::shared_ptr<streamHandle> handle;
  auto srv = start(
      [&](const httpRequest&, responseWriter& w) {
        streamOptions o;
        o.greeting = ": hello\n\n";
        o.keepAlive = ": ping\n\n";
        o.keepAliveEvery = 150ms;
        // Hands out one queued piece per call, oldest first, and nullopt once the queue is empty.
        // It takes the mutex that the handler holds across w.stream(), so it must not run on that
        // thread before stream() returns.
        o.next = [&]() -> std::optional<std::string> {
          std::lock_guard lock(mu);
          if (ready.empty()) return std::nullopt;
          auto s = ready.front();
          ready.erase(ready.begin());
          return s;
        };
        std::lock_guard lock(mu);
        handle = w.stream(std::move(o));
      },
      {});
  peer p(srv->port());
  p.send("GET /events HTTP/1.1\r\nHost: x\r\n\r\n");
  // With a ping due every 150 ms, 400 ms of silence leaves room for two of them before the data is
  // queued.
  std::this_thread::sleep_for(400ms);
  {
    std::lock_guard lock(mu);
    ready.push_back("data: one\n\n");
    // Tells the stream to ask `next` again. The piece is pushed first, so the call finds it; as
    // the lock is still held, that call can't be made on this thread.
    handle->wake();
  }
  // The stream doesn't end by itself, so this read runs to its 700 ms limit and returns what came
  // until then.
  std::string got = p.readToEnd(700ms);
  EXPECT_TRUE(got.starts_with("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\n: hello\n\n\r\n")) << got;
  // Chunk sizes are hexadecimal: the ping has six characters and two newlines, so 8; the data line
  // has nine and two, 11 in all, so b.
  EXPECT_NE(got.find("8\r\n: ping\n\n\r\n"), std::string::npos) << got;
  EXPECT_NE(got.find("b\r\ndata: one\n\n\r\n"), std::string::npos) << got;
}

TEST(Streams, ANewStreamBeyondTheCapEndsTheOldestWithItsFarewell) {
  std::atomic<int> ended{0};
  httpServer::options o;
  o.maxStreams = 2;
  auto srv = start(
      [&](const httpRequest&, responseWriter& w) {
        streamOptions so;
        so.greeting = ": hello\n\n";
        so.farewell = "bye\n\n";
        so.next = []() -> std::optional<std::string> { return std::nullopt; };
        so.ended = [&] { ++ended; };
        w.stream(std::move(so));
      },
      o);
  std::vector<std::unique_ptr<peer>> pages;
  // Three streams against a cap of 2, opened 50 ms apart, so the first is clearly the one to go.
  for (int i = 0; i < 3; ++i) {
    pages.push_back(std::make_unique<peer>(srv->port()));
    pages.back()->send("GET /events HTTP/1.1\r\nHost: x\r\n\r\n");
    std::this_thread::sleep_for(50ms);  // a clear order of age
  }
  // The oldest gets the farewell and a proper end of its body, then closes.
  EXPECT_EQ(pages[0]->readToEnd(5s),
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\n: hello\n\n\r\n5\r\nbye\n\n\r\n0\r\n\r\n");
  // Only the replaced stream may have ended; the checks after this confirm that the other two are
  // still connected.
  EXPECT_EQ(ended.load(), 1);
  EXPECT_FALSE(pages[1]->closedWithin(200ms));
  EXPECT_FALSE(pages[2]->closedWithin(10ms));
}

TEST(Streams, AReplacedStreamThatDoesNotReadIsNotWaitedForLong) {
  std::atomic<int> ended{0};
  const std::string piece(64 * 1024, 'x');
  httpServer::options o;
  o.maxStreams = 1;
  auto srv = start(
      [&](const httpRequest& req, responseWriter& w) {
        // Copied into `next` below, because that callback is used after this handler has returned
        // and its locals are gone. The other captures refer to the test's own variables.
        const bool flood = req.path() == "/flood";
        streamOptions so;
        so.greeting = ": hello\n\n";
        so.farewell = "bye\n\n";
        so.writeDeadline = 60s;  // far beyond the wait below
        so.next = [&, flood]() -> std::optional<std::string> {
          if (flood) return piece;  // always more
          return std::nullopt;
        };
        so.ended = [&] { ++ended; };
        w.stream(std::move(so));
      },
      o);
  peer stuck(srv->port());
  int small = 4096;
  ::setsockopt(stuck.sock.native_handle(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  stuck.send("GET /flood HTTP/1.1\r\nHost: x\r\n\r\n");
  std::this_thread::sleep_for(300ms);  // its writes back up
  peer fresh(srv->port());
  fresh.send("GET /events HTTP/1.1\r\nHost: x\r\n\r\n");
  // Waits up to 15 s, a quarter of the stream's 60 s write deadline. If the stream ends in that
  // time, its replacement caused it, not the deadline.
  for (int i = 0; i < 1500 && ended.load() < 1; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(ended.load(), 1);
  // The newcomer has taken the single place and must keep it.
  EXPECT_FALSE(fresh.closedWithin(100ms));
}

TEST(Streams, HeadsSayCloseWhenTheyWillAndAFailedHandlerEndsItsStream) {
  std::atomic<int> ended{0};
  std::atomic<bool> fail{false};
  auto srv = start(
      [&](const httpRequest&, responseWriter& w) {
        streamOptions so;
        so.greeting = ": hello\n\n";
        so.next = []() -> std::optional<std::string> { return std::nullopt; };
        so.ended = [&] { ++ended; };
        w.stream(std::move(so));
        // Thrown after w.stream() has returned. The client must still get a 500, so the stream's
        // own head can't have been sent before the handler finished.
        if (fail.load()) throw std::runtime_error("after the stream opened");
      },
      {});
  {
    // HEAD: the head alone, and it says the connection closes.
    peer p(srv->port());
    p.send("HEAD /events HTTP/1.1\r\nHost: x\r\n\r\n");
    // No chunked header and no greeting: the stream is over once the head is sent, so its `ended`
    // has to run as well, which the loop below waits for.
    EXPECT_EQ(p.readToEnd(5s), "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
  }
  for (int i = 0; i < 200 && ended.load() < 1; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(ended.load(), 1);
  fail = true;
  {
    peer p(srv->port());
    p.send("GET /events HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(statusLine(p.readToEnd(5s)), "HTTP/1.1 500 Internal Server Error");
  }
  // Read without polling, so `ended` has to be called before the client sees the connection close.
  // The count is 1 from HEAD plus 1 from the failed handler.
  EXPECT_EQ(ended.load(), 2);
}

TEST(Streams, AStreamOpenedDuringShutdownEndsItsBody) {
  std::atomic<bool> inHandler{false}, release{false};
  auto srv = start(
      [&](const httpRequest&, responseWriter& w) {
        inHandler = true;
        // Holds the answer until the shutdown has begun.
        while (!release.load()) std::this_thread::sleep_for(1ms);
        streamOptions so;
        so.greeting = ": hello\n\n";
        so.next = []() -> std::optional<std::string> { return std::nullopt; };
        w.stream(std::move(so));
      },
      {});
  peer p(srv->port());
  p.send("GET /events HTTP/1.1\r\nHost: x\r\n\r\n");
  for (int i = 0; i < 500 && !inHandler.load(); ++i) std::this_thread::sleep_for(10ms);
  // shutdown() waits for the running handler, which waits for `release`, so calling it on this
  // thread would leave nobody to set the flag.
  std::thread stopper([&] { srv->shutdown(2s); });
  // Gives the other thread time to enter shutdown() before the handler goes on to open its stream.
  std::this_thread::sleep_for(100ms);
  release = true;
  // The greeting is dropped, but the zero chunk is still sent, so the client sees a complete,
  // empty body and not a broken one.
  EXPECT_EQ(p.readToEnd(5s),
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n0\r\n\r\n");
  stopper.join();
}

TEST(Refusals, NoInterimAnswerForHTTP10) {
  counted c;
  auto srv = start(c.handler(), {});
  peer p(srv->port());
  // Interim answers came with HTTP/1.1, so a 1.0 client that asks for one must get just the final
  // answer.
  p.send("POST / HTTP/1.0\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n");
  EXPECT_FALSE(p.closedWithin(200ms));
  // Completes the 3 announced bytes. An HTTP/1.0 connection closes after its answer by default, so
  // readToEnd() needs no `Connection: close` in the request.
  p.send("abc");
  auto got = p.readToEnd(5s);
  EXPECT_EQ(statusLine(got), "HTTP/1.1 200 OK") << got;
  EXPECT_EQ(got.find("100 Continue"), std::string::npos) << got;
}

TEST(Shutdown, ClosesTrickledBodiesAtOnce) {
  counted c;
  httpServer::options o;
  auto srv = start(c.handler(), o);
  std::vector<std::unique_ptr<peer>> trickle;
  for (int i = 0; i < 20; ++i) {
    trickle.push_back(std::make_unique<peer>(srv->port()));
    trickle.back()->send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\nab");
  }
  // Shutdown has to meet all 20 connections already accepted, each with 2 of its 1000 body bytes
  // sent.
  for (int i = 0; i < 200 && srv->connections() < 20; ++i) std::this_thread::sleep_for(10ms);
  auto t0 = steady::now();
  EXPECT_TRUE(srv->shutdown(2s));
  // shutdown() was allowed 2 s; finishing within 1 s shows that it closed the unfinished bodies at
  // once and didn't use up its time waiting for them.
  EXPECT_LT(steady::now() - t0, 1s);
  for (auto& p : trickle) EXPECT_TRUE(p->closedWithin(1s));
  // The bodies never became complete, so closing them must not hand a partial request to the
  // handler.
  EXPECT_EQ(c.runs.load(), 0);
}

}  // namespace
}  // namespace dorvel::net
