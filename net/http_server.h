// A small HTTP/1.1 server for loopback listeners: the wizard's web bridge and
// the sign-in callback listener both run on it.
//
// Model: one io_context run by a small fixed set of threads; every
// connection is a session of asynchronous reads and writes on a strand of
// its own, never a thread. Every request goes to the one handler, which sees
// the request line, the headers and the body (read up to a byte cap) and
// answers through a responseWriter. The handler runs on a serving thread and
// must not block: slow work goes elsewhere. The writer buffers the answer
// and sends it with a Content-Length when the handler returns, unless the
// handler opened a stream: then the head goes out with chunked framing and
// the body follows piece by piece for as long as the peer stays (server-sent
// events).
//
// Every byte a peer can make the server hold is capped (the head, chunk-size
// lines, trailers, the body), every wait for a peer has a deadline, and the
// number of connections is capped below the process's descriptor limit: at
// the cap the connection that has waited longest on its peer without
// progress (for a request, its head or its body, or for it to take an
// answer) is closed to make room, and the newcomer starts once it has gone.
// Streams are capped apart: a new one ends the oldest. Requests with
// ambiguous framing are refused before the handler runs.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/request.h"

namespace dorvel::net {

// What a streamed answer sends. The server calls `next` and `ended` on a
// serving thread; neither may block.
struct streamOptions {
  // Sent right after the head.
  std::string greeting;
  // Sent at every multiple of `keepAliveEvery` after the head (the first
  // one due while a write is in flight goes right after it).
  std::string keepAlive;
  std::chrono::milliseconds keepAliveEvery{15000};
  // A write that has not completed after this long drops the stream.
  std::chrono::milliseconds writeDeadline{30000};
  // Sent as the last piece when a newer stream takes this one's place (the
  // listener holds at most options::maxStreams), so that the peer can tell
  // that end from a broken connection.
  std::string farewell;
  // The next piece to send, or nothing when none is ready. The server asks
  // again after every completed write and after every wake().
  std::function<std::optional<std::string>()> next;
  // Once, when the stream has ended for whatever reason (the peer went away,
  // a write timed out, a newer stream took its place, the server shut down,
  // the handler failed after opening it).
  std::function<void()> ended;
};

// The producer's side of an open stream. Safe for any thread, never blocks,
// and harmless once the stream has ended.
class streamHandle {
 public:
  virtual ~streamHandle() = default;
  // More may be ready: the server will call `next` soon.
  virtual void wake() = 0;
};

// The answer to one request. Used only within the handler's call.
class responseWriter {
 public:
  virtual ~responseWriter() = default;

  // Replaces (or adds) a header of the answer.
  virtual void setHeader(std::string_view name, std::string_view value) = 0;
  // Removes a header set earlier.
  virtual void removeHeader(std::string_view name) = 0;
  // Sets the status (200 when never called).
  virtual void writeHead(int status) = 0;
  // Appends body bytes. For HEAD requests the bytes are counted, not sent.
  virtual void write(std::string_view bytes) = 0;
  // Turns the answer into an open-ended stream that goes on after the
  // handler returns; the status and headers set so far go with its head.
  // Nothing when this writer cannot stream (then nothing has changed).
  virtual std::shared_ptr<streamHandle> stream(streamOptions opts) = 0;
  // The connection closes once this answer is out: no further request is
  // read from it.
  virtual void closeAfter() {}
};

// The plain-text error answer: "text/plain; charset=utf-8", nosniff, and the
// message followed by a line break.
void writeError(responseWriter& w, int status, std::string_view message);

class httpServer {
 public:
  using handler = std::function<void(const httpRequest&, responseWriter&)>;

  struct options {
    // Bytes of a request body read before the handler runs; the rest is left
    // unread and the connection is closed after the answer.
    std::size_t bodyLimit = 65536;
    // Time allowed to receive a request's whole head, counted from its first
    // byte. Unset: none.
    std::optional<std::chrono::milliseconds> headerTimeout = std::chrono::seconds(10);
    // A connection waiting for a request (fresh or kept alive) is closed
    // after this long. Unset: never.
    std::optional<std::chrono::milliseconds> idleTimeout = std::chrono::seconds(60);
    // Time allowed to receive a request's body, counted from the end of its
    // head. Unset: none.
    std::optional<std::chrono::milliseconds> bodyTimeout = std::chrono::seconds(10);
    // Connections held at once; at the cap the one that has waited longest
    // on its peer without progress (idle, in the middle of a head or a
    // body, or with an answer the peer does not take) is closed for a new
    // one; only when every connection is being answered or streams is the
    // new one closed. 0: the share of the
    // descriptor limit that connectionBudget() gives.
    std::size_t maxConnections = 0;
    // Streams open at once; a new one ends the oldest (with its farewell).
    // A browser allows six connections to one host and a stream holds one
    // for good: four leave two for page loads and commands, whatever the
    // number of tabs, and still let two pages follow the events side by side.
    std::size_t maxStreams = 4;
    // Where faults that the server survives are reported (a line of text,
    // no line break); unset: nowhere. Called from any serving thread.
    std::function<void(const std::string&)> log;
    // When not empty, a request whose target names a host (absolute form)
    // must name one of these ("host:port") or it gets 403.
    std::vector<std::string> allowedHosts;
    // Threads that run the sessions.
    int threads = 2;
  };

  // Binds and listens on host:port (port 0 picks a free port) and starts
  // the serving threads; an IPv6 host is bound IPv6 only (IPV6_V6ONLY).
  // The error is "listen tcp HOST:PORT: bind: " (an IPv6 HOST in brackets)
  // followed by the system's text, e.g. "Address already in use" (or
  // "socket: ", "listen: ", "thread: " and the system's text). Nothing is
  // accepted before serve().
  static std::expected<std::unique_ptr<httpServer>, std::string> listen(const std::string& host,
                                                                       std::uint16_t port,
                                                                       options opts);
  // The same on several addresses at once, all with one port (port 0: the
  // one the first address picks), one cap and one set of threads; the first
  // address that cannot be listened on fails the whole (its error as above),
  // and nothing stays open.
  static std::expected<std::unique_ptr<httpServer>, std::string> listen(const std::vector<std::string>& hosts,
                                                                       std::uint16_t port,
                                                                       options opts);
  static std::expected<std::unique_ptr<httpServer>, std::string> listen(const std::string& host,
                                                                       std::uint16_t port) {
    return listen(host, port, options{});
  }

  // Shuts down (1 s for answers in progress) unless shutdown() ran already,
  // then closes what is left within cutOff.
  ~httpServer();
  static constexpr std::chrono::milliseconds cutOff{250};
  httpServer(const httpServer&) = delete;
  httpServer& operator=(const httpServer&) = delete;

  // The port actually bound.
  std::uint16_t port() const;

  // Starts accepting; returns at once. Call once.
  void serve(handler h);

  // Blocks until serving has stopped. Returns "" after shutdown(), otherwise
  // the text of the error that ended accepting.
  std::string wait();

  // Stops accepting, closes the listener, every connection that waits for
  // or is reading a request (slow bodies included) and every stream, and
  // waits up to `timeout` for answers in progress. True when every
  // connection was gone in time. Safe to call more than once.
  bool shutdown(std::chrono::milliseconds timeout);

  // Connections open now.
  std::size_t connections() const;

  struct state;  // shared with the sessions

 private:
  explicit httpServer(std::unique_ptr<state> s);
  std::unique_ptr<state> s_;
};

// Raises the soft limit of open descriptors to the hard limit. Returns the
// soft limit in force afterwards.
std::size_t raiseDescriptorLimit();

// The connections a listener may hold under a descriptor limit of `limit`:
// a reserve is kept for TV sockets, files, the certificate request and the
// other listener; the bridge gets two thirds of the rest, the sign-in
// listener one third. Never less than 8.
enum class listenerRole { bridge, signIn };
std::size_t connectionBudget(std::size_t limit, listenerRole role);

}  // namespace dorvel::net
