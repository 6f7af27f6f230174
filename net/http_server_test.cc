/*
 * Drives a real HTTP server over loopback TCP and checks both sides of an exchange: what the
 * handler is given and which bytes go back. start() binds a port and begins serving a lambda;
 * client then connects, writes raw request text and reads the answer. Handlers run off the test
 * thread, so seen and streamProbe pass their findings back under a mutex with a condition
 * variable. Objects that a handler captures are declared before the server, so that they are
 * destroyed after it.
 */
#include "net/http_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace dorvel::net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// A raw client connection: the tests write request bytes by hand and read
// answers with Beast's response parser.
struct client {
  // Declared ahead of the socket, which refers to it: members are destroyed in reverse order, so
  // the socket goes first.
  asio::io_context ioc;
  tcp::socket sock{ioc};
  // Kept between reads, because http::read may take in bytes beyond the message it parses; the
  // next read has to start with those.
  beast::flat_buffer buf;

  explicit client(std::uint16_t port) {
    sock.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  }
  void send(std::string_view bytes) { asio::write(sock, asio::buffer(bytes.data(), bytes.size())); }
  // `head` is for answers to HEAD, which may announce a Content-Length without sending a body;
  // without skip() the parser would wait for bytes that never come.
  http::response<http::string_body> read(bool head = false) {
    http::response_parser<http::string_body> p;
    p.skip(head);
    p.body_limit(boost::none);
    http::read(sock, buf, p);
    return p.release();
  }
  // Reads until the server closes; returns what came (after any buffered bytes).
  std::string readToEnd() {
    std::string out(static_cast<const char*>(buf.data().data()), buf.size());
    buf.consume(buf.size());
    boost::system::error_code ec;
    char chunk[4096];
    for (;;) {
      std::size_t n = sock.read_some(asio::buffer(chunk), ec);
      if (ec) break;
      out.append(chunk, n);
    }
    return out;
  }
};

// Port 0 lets the system pick a free port, so tests don't collide on a fixed one; callers get the
// number from port(). serve() must not block, since the same thread goes on to act as the client.
std::unique_ptr<httpServer> start(httpServer::handler h, httpServer::options o = {}) {
  auto s = httpServer::listen("127.0.0.1", 0, o);
  EXPECT_TRUE(s.has_value()) << s.error();
  (*s)->serve(std::move(h));
  return std::move(*s);
}

// What the handler saw, handed to the test thread.
struct seen {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<httpRequest> requests;
  void add(const httpRequest& r) {
    std::lock_guard lock(mu);
    requests.push_back(r);
    cv.notify_all();
  }
  // `n` counts from 1. If fewer requests have arrived after 10 s, an empty httpRequest comes back,
  // so the caller's comparisons fail instead of the test hanging.
  httpRequest waitFor(std::size_t n) {
    std::unique_lock lock(mu);
    cv.wait_for(lock, 10s, [&] { return requests.size() >= n; });
    return requests.size() >= n ? requests[n - 1] : httpRequest{};
  }
};

TEST(HttpServer, RequestLineHeadersAndBodyReachTheHandler) {
  seen got;
  auto srv = start([&](const httpRequest& r, responseWriter& w) {
    got.add(r);
    w.setHeader("X-Test", "1");
    w.write("ok");
  });
  client c(srv->port());
  // The token header comes twice in different case and is looked up below under a third spelling.
  // The escaped space in the query must stay undecoded in the target.
  c.send(
      "POST /signin/callback?a=%20b&c=d HTTP/1.1\r\nHost: localhost:4794\r\nx-dorvel-TOKEN: abc\r\n"
      "X-Dorvel-Token: second\r\nContent-Length: 5\r\n\r\nhello");
  auto res = c.read();
  EXPECT_EQ(res.result_int(), 200);
  EXPECT_EQ(res.body(), "ok");
  EXPECT_EQ(res["X-Test"], "1");
  EXPECT_EQ(res[http::field::content_length], "2");

  auto r = got.waitFor(1);
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/signin/callback?a=%20b&c=d");
  EXPECT_EQ(r.path(), "/signin/callback");
  EXPECT_EQ(r.host(), "localhost:4794");
  EXPECT_EQ(r.header("X-DORVEL-TOKEN").value_or("?"), "abc");  // first value wins
  EXPECT_FALSE(r.header("Missing").has_value());
  EXPECT_EQ(r.body, "hello");
  EXPECT_TRUE(r.bodyComplete);
}

TEST(HttpServer, KeepAliveCarriesSeveralRequestsAndMethodCaseIsKept) {
  seen got;
  auto srv = start([&](const httpRequest& r, responseWriter& w) {
    got.add(r);
    w.write(r.method);
  });
  client c(srv->port());
  c.send("GET /one HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(c.read().body(), "GET");
  c.send("post /two HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(c.read().body(), "post");
  EXPECT_EQ(got.waitFor(2).target, "/two");
}

TEST(HttpServer, BodyIsCutAtTheCapAndTheAnswerStillArrives) {
  seen got;
  httpServer::options o;
  o.bodyLimit = 4096;
  auto srv = start(
      [&](const httpRequest& r, responseWriter& w) {
        got.add(r);
        w.writeHead(204);
      },
      o);
  client c(srv->port());
  std::string body(300000, 'x');
  // The head goes out alone, so that another thread can write the body while this one waits for
  // the answer. Writing all 300000 bytes here could block once the server stops reading and the
  // socket buffers fill.
  c.send("POST /api/scan HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n");
  // The server answers after 4096 bytes; the client keeps sending the rest.
  std::thread writer([&] {
    boost::system::error_code ec;
    // The server may close before the body is through. With an error_code the write doesn't throw;
    // an exception leaving the thread would end the process.
    asio::write(c.sock, asio::buffer(body), ec);
  });
  auto res = c.read();
  writer.join();
  EXPECT_EQ(res.result_int(), 204);
  EXPECT_EQ(res.count(http::field::content_length), 0u);
  // The connection can't be reused: the unread rest of the body would be taken for the next
  // request.
  EXPECT_EQ(res[http::field::connection], "close");
  auto r = got.waitFor(1);
  EXPECT_EQ(r.body.size(), 4096u);
  EXPECT_FALSE(r.bodyComplete);
}

TEST(HttpServer, ChunkedRequestBodyIsDecoded) {
  seen got;
  auto srv = start([&](const httpRequest& r, responseWriter& w) {
    got.add(r);
    w.writeHead(204);
  });
  client c(srv->port());
  c.send("POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
  EXPECT_EQ(c.read().result_int(), 204);
  EXPECT_EQ(got.waitFor(1).body, "abcde");
}

TEST(HttpServer, ExpectContinueGetsAnInterimAnswer) {
  seen got;
  auto srv = start([&](const httpRequest& r, responseWriter& w) {
    got.add(r);
    w.write(r.body);
  });
  client c(srv->port());
  c.send("POST / HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n");
  // A 100 answer has no body, so this read ends at its blank line and the real answer needs a
  // second read().
  auto interim = c.read();
  EXPECT_EQ(interim.result_int(), 100);
  c.send("abc");
  EXPECT_EQ(c.read().body(), "abc");
}

TEST(HttpServer, HeadSendsHeadersOnly) {
  auto srv = start([&](const httpRequest&, responseWriter& w) {
    w.setHeader("Content-Type", "text/html; charset=utf-8");
    w.write("<p>page</p>");
  });
  client c(srv->port());
  c.send("HEAD / HTTP/1.1\r\nHost: x\r\n\r\n");
  auto res = c.read(true);
  EXPECT_EQ(res.result_int(), 200);
  // The length a GET would get: 3 bytes of opening tag, 4 of text and 4 of closing tag.
  EXPECT_EQ(res[http::field::content_length], "11");
  EXPECT_EQ(res[http::field::content_type], "text/html; charset=utf-8");
  // Had body bytes been sent, they would show up in front of this answer.
  c.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(c.read().body(), "<p>page</p>");
}

TEST(HttpServer, ErrorAnswerIsPlainText) {
  auto srv = start([&](const httpRequest&, responseWriter& w) {
    // This wrong length must not survive: writeError's answer carries 10, for nine letters and the
    // newline.
    w.setHeader("Content-Length", "99");
    writeError(w, 403, "forbidden");
  });
  client c(srv->port());
  c.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  auto res = c.read();
  EXPECT_EQ(res.result_int(), 403);
  EXPECT_EQ(res.body(), "forbidden\n");
  EXPECT_EQ(res[http::field::content_type], "text/plain; charset=utf-8");
  EXPECT_EQ(res["X-Content-Type-Options"], "nosniff");
  EXPECT_EQ(res[http::field::content_length], "10");
}

TEST(HttpServer, MalformedRequestGets400) {
  auto srv = start([&](const httpRequest&, responseWriter&) {});
  client c(srv->port());
  c.send("THIS IS NOT HTTP\r\n\r\n");
  // Reading to the end, not just one answer, makes the test depend on the server closing after the
  // refusal.
  auto out = c.readToEnd();
  EXPECT_TRUE(out.starts_with("HTTP/1.1 400 Bad Request\r\n")) << out;
}

TEST(HttpServer, HandlerExceptionClosesOnlyThatConnection) {
  auto srv = start([&](const httpRequest& r, responseWriter& w) {
    if (r.target == "/throw") throw std::runtime_error("boom");
    w.write("fine");
  });
  {
    client c(srv->port());
    c.send("GET /throw HTTP/1.1\r\nHost: x\r\n\r\n");
    auto out = c.readToEnd();
    EXPECT_TRUE(out.starts_with("HTTP/1.1 500 Internal Server Error")) << out;
  }
  client c(srv->port());
  c.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(c.read().body(), "fine");
}

// A streaming handler: opens a stream with a greeting and notes its end.
struct streamProbe {
  std::atomic<bool> ended{false};
  std::mutex mu;
  std::condition_variable cv;
  std::shared_ptr<streamHandle> handle;
  void open(responseWriter& w, std::function<std::optional<std::string>()> next = {}) {
    w.setHeader("Content-Type", "text/event-stream");
    streamOptions o;
    o.greeting = ": hello\n\n";
    o.next = std::move(next);
    // The callback holds a bare `this`, so the probe has to outlive the server. It also takes the
    // mutex that is held across w.stream() below, so it must not run on that thread before
    // stream() returns.
    o.ended = [this] {
      std::lock_guard lock(mu);
      // Set under the lock, so that a waiter between its check and its sleep can't miss the
      // notification.
      ended = true;
      cv.notify_all();
    };
    std::lock_guard lock(mu);
    handle = w.stream(std::move(o));
  }
  bool waitEnded(std::chrono::seconds limit) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, limit, [&] { return ended.load(); });
  }
};

TEST(HttpServer, StreamingIsChunkedAndNoticesAClosedPeerWithoutWriting) {
  streamProbe probe;
  auto srv = start([&](const httpRequest&, responseWriter& w) { probe.open(w); });
  {
    client c(srv->port());
    c.send("GET /api/events HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string got;
    char chunk[256];
    // TCP may deliver the answer in pieces, so reading goes on until the greeting's chunk is
    // complete. Its size is 9: seven characters and two newlines.
    while (got.find(": hello\n\n\r\n") == std::string::npos) {
      got.append(chunk, c.sock.read_some(asio::buffer(chunk)));
    }
    EXPECT_EQ(got,
              "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n"
              "9\r\n: hello\n\n\r\n");
    EXPECT_FALSE(probe.ended.load());
  }  // the client goes away
  // The probe supplies no more data, so the end has to come from watching the socket, not from a
  // failed write.
  EXPECT_TRUE(probe.waitEnded(10s));
}

TEST(HttpServer, PortTakenGivesTheSystemText) {
  auto first = httpServer::listen("127.0.0.1", 0);
  ASSERT_TRUE(first.has_value());
  auto port = (*first)->port();
  EXPECT_NE(port, 0);
  auto second = httpServer::listen("127.0.0.1", port);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(),
            "listen tcp 127.0.0.1:" + std::to_string(port) + ": bind: Address already in use");
}

TEST(HttpServer, HeaderTimeoutDropsASlowClient) {
  httpServer::options o;
  o.headerTimeout = 300ms;
  auto srv = start([&](const httpRequest&, responseWriter& w) { w.write("x"); }, o);
  client slow(srv->port());
  slow.send("GET / HTTP/1.1\r\nHost: x\r\n");  // the head never ends
  EXPECT_EQ(slow.readToEnd(), "");              // closed by the server
  client fine(srv->port());
  fine.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(fine.read().body(), "x");
}

TEST(HttpServer, ShutdownClosesIdleWaitsForRunningAndEndsStreams) {
  streamProbe probe;
  std::atomic<bool> slowRunning{false};
  auto srv = start([&](const httpRequest& r, responseWriter& w) {
    if (r.target == "/stream") return probe.open(w);
    if (r.target == "/slow") {
      slowRunning = true;
      std::this_thread::sleep_for(300ms);
    }
    w.write("done");
  });
  auto port = srv->port();

  client idle(port);
  // A finished keep-alive exchange leaves this connection open with nothing pending, ready to be
  // closed at once by shutdown().
  idle.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(idle.read().body(), "done");

  client stream(port);
  stream.send("GET /stream HTTP/1.1\r\nHost: x\r\n\r\n");
  // Only the head is read here: the stream's body has no end yet, so a full read would block.
  http::response_parser<http::buffer_body> sp;
  http::read_header(stream.sock, stream.buf, sp);

  client slow(port);
  slow.send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
  // The loop below waits until /slow is inside its handler; otherwise shutdown() might find a
  // request that hasn't been read yet.
  http::response_parser<http::string_body> slowParser;
  while (!slowRunning.load()) std::this_thread::sleep_for(5ms);

  std::string waited;
  // wait() blocks until the server stops, so it needs a thread of its own while this one calls
  // shutdown().
  std::thread waiter([&] { waited = srv->wait(); });
  EXPECT_TRUE(srv->shutdown(10s));
  waiter.join();
  EXPECT_EQ(waited, "");
  EXPECT_TRUE(probe.ended.load());

  boost::system::error_code ec;
  // The answer was sent before shutdown() returned and sits in the socket's receive buffer, so it
  // can still be read.
  http::read(slow.sock, slow.buf, slowParser, ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ(slowParser.get().body(), "done");
  EXPECT_EQ(idle.readToEnd(), "");

  asio::io_context ioc;
  tcp::socket late(ioc);
  late.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
  EXPECT_EQ(ec, asio::error::connection_refused);
}

TEST(HttpServer, ShutdownGivesUpAfterTheTimeout) {
  std::atomic<bool> release{false};
  std::atomic<bool> running{false};
  auto srv = start([&](const httpRequest&, responseWriter&) {
    running = true;
    while (!release.load()) std::this_thread::sleep_for(10ms);
  });
  client c(srv->port());
  c.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  while (!running.load()) std::this_thread::sleep_for(10ms);
  // The handler loops until `release` is set, so the 100 ms run out and shutdown() reports false.
  EXPECT_FALSE(srv->shutdown(100ms));
  // Has to be set before the test returns, because the handler's loop would otherwise never end.
  // Its empty 200 still reaches the client after the failed shutdown.
  release = true;
  EXPECT_EQ(c.read().result_int(), 200);
}

}  // namespace
}  // namespace dorvel::net
