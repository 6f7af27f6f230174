// A small HTTP/1.1 server for loopback listeners: the wizard's web bridge and
// the sign-in callback listener both run on it.
//
// Model: one accepting thread, one thread per connection, blocking I/O. Every
// request goes to the one handler, which sees the request line, the headers
// and the body (read up to a byte cap) and answers through a responseWriter.
// The writer buffers the answer and sends it with a Content-Length when the
// handler returns, unless the handler flushes first: then the head goes out at
// once and the body follows in chunks (server-sent events).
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

namespace dorvel::oauth {

struct httpRequest {
  std::string method;  // as sent, letter case kept ("POST", "post")
  std::string target;  // exactly as on the request line, still percent-encoded
  int version = 11;    // 10 or 11
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
  std::string body;          // at most the server's body cap
  bool bodyComplete = true;  // false when the body went on past the cap

  // The first value of a header, matched without regard to letter case.
  std::optional<std::string_view> header(std::string_view name) const;
  // The Host header, or "" when absent.
  std::string_view host() const;
  // The target up to the first '?' (not decoded).
  std::string_view path() const;
};

// The answer to one request. Used only on the handler's own thread.
class responseWriter {
 public:
  virtual ~responseWriter() = default;

  // Replaces (or adds) a header of the answer; ignored once the head is sent.
  virtual void setHeader(std::string_view name, std::string_view value) = 0;
  // Removes a header set earlier; ignored once the head is sent.
  virtual void removeHeader(std::string_view name) = 0;
  // Sets the status (200 when never called); ignored once the head is sent.
  virtual void writeHead(int status) = 0;
  // Appends body bytes. For HEAD requests the bytes are counted, not sent.
  virtual void write(std::string_view bytes) = 0;
  // Sends the head (if not yet sent) and everything written so far. Returns
  // false when the connection is broken; later writes are then dropped.
  virtual bool flush() = 0;
  // True once the peer has closed or reset the connection, or the server is
  // shutting down. Cheap, never blocks: a streaming handler polls it (say
  // every few hundred milliseconds) to end promptly without a write.
  virtual bool done() = 0;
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
    // Time allowed to receive a request's whole head, counted from the start
    // of waiting for it (also bounds idle keep-alive connections). Unset: none.
    std::optional<std::chrono::milliseconds> headerTimeout;
  };

  // Binds and listens on host:port (port 0 picks a free port). The error is
  // "listen tcp HOST:PORT: bind: " followed by the system's text, e.g.
  // "Address already in use". Nothing is accepted before serve().
  static std::expected<std::unique_ptr<httpServer>, std::string> listen(const std::string& host,
                                                                       std::uint16_t port,
                                                                       options opts);
  static std::expected<std::unique_ptr<httpServer>, std::string> listen(const std::string& host,
                                                                       std::uint16_t port) {
    return listen(host, port, options{});
  }

  // Shuts down (1 s for requests in progress) unless already done.
  ~httpServer();
  httpServer(const httpServer&) = delete;
  httpServer& operator=(const httpServer&) = delete;

  // The port actually bound.
  std::uint16_t port() const;

  // Starts accepting on a thread of its own; returns at once. Call once.
  void serve(handler h);

  // Blocks until serving has stopped. Returns "" after shutdown(), otherwise
  // the text of the error that ended the accept loop.
  std::string wait();

  // Stops accepting, closes the listener and the idle connections, and waits
  // up to `timeout` for requests in progress (streaming handlers see done()).
  // True when all of them finished in time. Safe to call more than once.
  bool shutdown(std::chrono::milliseconds timeout);

  struct state;  // shared with the connection threads

 private:
  explicit httpServer(std::shared_ptr<state> s);
  std::shared_ptr<state> s_;
};

}  // namespace dorvel::oauth
