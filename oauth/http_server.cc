/*
 * A small HTTP/1.x server on blocking sockets. One thread polls the listener and a wake-up pipe;
 * each accepted connection gets a detached thread that reads requests, runs the handler and
 * answers through connWriter. All these threads hold the shared state by shared_ptr, so it can
 * outlive the httpServer object. Other threads reach a connection through its record and only shut
 * its descriptor down, which ends a blocked read; the connection's own thread then closes it. The
 * order of calls is listen, serve, shutdown, and the destructor calls shutdown again.
 */
#include "oauth/http_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <set>
#include <thread>

namespace dorvel::oauth {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using steady = std::chrono::steady_clock;

namespace {

// Folds ASCII letters only, whatever the locale; other bytes must match exactly.
bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

void setCloseOnExec(int fd) {
  // The wizard starts other programs (the browser opener); they must not
  // inherit our listener or connections and keep the ports alive.
  int flags = ::fcntl(fd, F_GETFD);
  // F_SETFD replaces the whole set of flags, hence the read before it.
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

// How long a closing connection keeps reading what the peer still sends, so
// that closing with unread bytes does not reset the connection before the
// peer has read our answer.
constexpr auto lingerTime = std::chrono::milliseconds(500);
// Draining ends at this many bytes or at lingerTime, whichever comes first; the last read may
// overshoot by less than one chunk.
constexpr std::size_t lingerBytes = 1 << 20;
constexpr std::size_t headerLimit = 1 << 20;

}  // namespace

// The first header of that name wins. The view points into this request's own strings and is valid
// only as long as they are.
std::optional<std::string_view> httpRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (equalFold(k, name)) return std::string_view(v);
  }
  return std::nullopt;
}

std::string_view httpRequest::host() const { return header("Host").value_or(""); }

std::string_view httpRequest::path() const {
  std::string_view t(target);
  // Without a question mark find gives npos and the whole target is returned; "/cb?x=1" gives
  // "/cb".
  return t.substr(0, t.find('?'));
}

void writeError(responseWriter& w, int status, std::string_view message) {
  // A length set earlier for another body would be wrong for this message.
  w.removeHeader("Content-Length");
  w.setHeader("Content-Type", "text/plain; charset=utf-8");
  w.setHeader("X-Content-Type-Options", "nosniff");
  w.writeHead(status);
  w.write(message);
  w.write("\n");
}

// One accepted connection as the server sees it from outside its thread.
struct connection {
  // Guards the fields below. Closing the socket and setting closed happen under it, and other
  // threads check closed under it before they touch fd, so they cannot hit a descriptor number
  // that has since been reused.
  std::mutex mu;
  int fd = -1;
  bool closed = false;
  bool idle = true;  // waiting for (or reading) a request head
  // Unset while a request is being handled, and when no header timeout is configured.
  std::optional<steady::time_point> headDeadline;
};

struct httpServer::state {
  asio::io_context ioc;  // owns the sockets' executor; never run
  tcp::acceptor acceptor{ioc};
  options opts;
  handler serveHandler;
  std::uint16_t port = 0;
  // acceptLoop polls the read end; shutdown writes one byte to the other end to rouse it.
  int wake[2] = {-1, -1};
  // Separate from mu because shutdown joins the thread while holding this one, and acceptLoop
  // needs mu to finish. Joining under mu would deadlock.
  std::mutex threadMu;  // guards acceptThread
  std::thread acceptThread;
  std::atomic<bool> stopping{false};

  std::mutex mu;
  std::condition_variable cv;
  // A connection is entered before its thread starts and removed as that thread's last step, so an
  // empty set means that every socket in it has been closed.
  std::set<std::shared_ptr<connection>> conns;
  bool started = false;
  bool finished = false;
  std::string endError;

  ~state() {
    for (int fd : wake) {
      if (fd >= 0) ::close(fd);
    }
  }
};

namespace {

// Gathers the body in pending_ until flush or finish sends it. An answer finished without a flush
// gets a Content-Length; a flushed one without a length is chunked on HTTP/1.1 and ended by
// closing the connection on 1.0. The first failed write sets broken_, and nothing more is sent
// after it.
class connWriter final : public responseWriter {
 public:
  // `lastOnConnection`: no further request will be read on this connection.
  connWriter(tcp::socket& sock, const httpRequest& req, const std::atomic<bool>& stopping,
             bool lastOnConnection)
      : sock_(sock),
        stopping_(stopping),
        isHead_(req.method == "HEAD"),
        http11_(req.version >= 11),
        last_(lastOnConnection) {}

  void setHeader(std::string_view name, std::string_view value) override {
    if (headSent_) return;
    removeHeader(name);
    headers_.emplace_back(name, value);
  }
  void removeHeader(std::string_view name) override {
    if (headSent_) return;
    std::erase_if(headers_, [&](const auto& h) { return equalFold(h.first, name); });
  }
  void writeHead(int status) override {
    // The first status stands and later calls are ignored, until fail() clears the mark.
    if (headSent_ || statusSet_) return;
    status_ = status;
    statusSet_ = true;
  }
  void write(std::string_view bytes) override {
    if (broken_) return;
    // Counted even when the bytes are dropped, so a HEAD answer can announce the length the body
    // would have had.
    written_ += bytes.size();
    if (!isHead_ && bodyAllowed()) pending_.append(bytes);
  }
  bool flush() override {
    if (broken_) return false;
    if (!headSent_) sendHead(true);
    sendPending();
    return !broken_;
  }
  bool done() override { return stopping_.load() || broken_ || peerClosed(); }

  // Completes the answer after the handler returned.
  void finish() {
    if (!headSent_) {
      if (bodyAllowed() && !hasHeader("Content-Length") && !hasHeader("Transfer-Encoding")) {
        headers_.emplace_back("Content-Length", std::to_string(written_));
      }
      sendHead(false);
    }
    sendPending();
    if (chunked_ && !broken_) send("0\r\n\r\n");
  }

  // After a handler fault: a 500 answer if nothing went out yet, and no
  // further request on this connection.
  void fail() {
    // Set before the early return, so the connection also ends when the head is already out and no
    // 500 can be sent.
    last_ = true;
    if (headSent_) return;
    headers_.clear();
    pending_.clear();
    written_ = 0;
    // Otherwise a status chosen by the handler would win over the 500 set by writeError. The
    // answer itself goes out in finish().
    statusSet_ = false;
    writeError(*this, 500, "Internal Server Error");
  }

  // Set when the connection must not carry another request.
  bool mustClose() const { return last_ || broken_ || closeDelimited_ || !http11_; }

 private:
  // 1xx, 204 and 304 answers have no body by the rules of HTTP.
  bool bodyAllowed() const { return !(status_ < 200 || status_ == 204 || status_ == 304); }
  bool hasHeader(std::string_view name) const {
    for (const auto& h : headers_) {
      if (equalFold(h.first, name)) return true;
    }
    return false;
  }

  // Streaming means that flush() called while the body may still grow, so its length is unknown
  // unless the handler has set one.
  void sendHead(bool streaming) {
    headSent_ = true;
    if (streaming && !isHead_ && bodyAllowed() && !hasHeader("Content-Length")) {
      if (http11_) {
        chunked_ = true;
        headers_.emplace_back("Transfer-Encoding", "chunked");
      } else {
        closeDelimited_ = true;
      }
    }
    std::string head = "HTTP/1.1 " + std::to_string(status_) + " " +
                       std::string(http::obsolete_reason(http::int_to_status(status_))) + "\r\n";
    for (const auto& [k, v] : headers_) head += k + ": " + v + "\r\n";
    // Asked only after the framing is chosen, because closeDelimited_ set above also makes the
    // connection close.
    if (mustClose()) head += "Connection: close\r\n";
    head += "\r\n";
    send(head);
  }

  void sendPending() {
    // An empty chunk would mark the end of a chunked body, so a flush with nothing pending must
    // send none.
    if (pending_.empty() || broken_) return;
    if (chunked_) {
      char size[32];
      // The chunk size is hexadecimal: 26 pending bytes are preceded by "1a" and a line break.
      std::snprintf(size, sizeof size, "%zx\r\n", pending_.size());
      pending_.insert(0, size);
      pending_ += "\r\n";
    }
    send(pending_);
    pending_.clear();
  }

  void send(std::string_view bytes) {
    if (broken_) return;
    boost::system::error_code ec;
    asio::write(sock_, asio::buffer(bytes.data(), bytes.size()), ec);
    if (ec) broken_ = true;
  }

  bool peerClosed() {
    char c;
    // Peeking leaves the byte in place for the next request, and MSG_DONTWAIT keeps the check from
    // blocking on a quiet peer.
    ssize_t n = ::recv(sock_.native_handle(), &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0) return true;
    // Nothing to read yet, or an interrupted call, means the peer is still there; other errors
    // count as gone.
    if (n < 0) return !(errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
    return false;
  }

  tcp::socket& sock_;
  const std::atomic<bool>& stopping_;
  const bool isHead_;
  const bool http11_;
  bool last_;
  std::vector<std::pair<std::string, std::string>> headers_;
  int status_ = 200;
  bool statusSet_ = false;
  bool headSent_ = false;
  bool chunked_ = false;
  bool closeDelimited_ = false;
  bool broken_ = false;
  std::size_t written_ = 0;
  std::string pending_;
};

void writeRaw(tcp::socket& sock, std::string_view bytes) {
  boost::system::error_code ec;
  asio::write(sock, asio::buffer(bytes.data(), bytes.size()), ec);
}

// Reads at most `limit` body bytes; true when the whole body was read.
bool readBody(tcp::socket& sock, beast::flat_buffer& buf, http::request_parser<http::buffer_body>& p,
              std::size_t limit, std::string& body) {
  char chunk[8192];
  while (!p.is_done() && body.size() < limit) {
    // Keeps the body within the limit: with a limit of 10000 the turns ask for at most 8192 and
    // then, once those are full, 1808 bytes.
    std::size_t want = std::min(sizeof chunk, limit - body.size());
    p.get().body().data = chunk;
    p.get().body().size = want;
    boost::system::error_code ec;
    http::read(sock, buf, p, ec);
    // Says only that chunk is full; the next turn offers it again.
    if (ec == http::error::need_buffer) ec = {};
    // After the read, size holds the room left in chunk, so the difference is what arrived. Bytes
    // that came before an error are kept too.
    body.append(chunk, want - p.get().body().size);
    if (ec) return false;
  }
  return p.is_done();
}

// Closes after keeping on reading for a while what the peer still sends.
void lingerClose(tcp::socket& sock) {
  int fd = sock.native_handle();
  ::shutdown(fd, SHUT_WR);
  auto until = steady::now() + lingerTime;
  std::size_t drained = 0;
  char chunk[8192];
  while (drained < lingerBytes) {
    // Worked out anew on each turn, so a peer that trickles bytes cannot stretch the total time.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - steady::now()).count();
    if (left <= 0) break;
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(left)) <= 0) break;
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    drained += static_cast<std::size_t>(n);
  }
}

void serveConnection(std::shared_ptr<httpServer::state> s, std::shared_ptr<connection> c,
                     tcp::socket sock) {
  // Kept across requests, since a read may already have taken in the start of the next one.
  beast::flat_buffer buf;
  bool linger = false;
  for (;;) {
    {
      std::lock_guard lock(c->mu);
      c->idle = true;
      if (s->opts.headerTimeout) c->headDeadline = steady::now() + *s->opts.headerTimeout;
    }
    // Must come after idle is set. shutdown sets stopping first and looks at idle afterwards, so
    // either this check sees the stop or shutdown sees an idle connection and cuts its read.
    if (s->stopping.load()) break;

    http::request_parser<http::buffer_body> p;
    p.header_limit(headerLimit);
    // The parser's own limit is off; readBody applies bodyLimit instead, and the handler gets what
    // was read with bodyComplete false.
    p.body_limit(boost::none);
    boost::system::error_code ec;
    http::read_header(sock, buf, p, ec);
    {
      std::lock_guard lock(c->mu);
      // From here on shutdown and expireHeads leave the connection alone, so a running answer is
      // not cut.
      c->idle = false;
      c->headDeadline.reset();
    }
    if (ec) {
      // Only a malformed head is answered. Socket errors belong to another category, and a peer
      // that closed before or within a head is excluded by name.
      if (ec.category() == http::make_error_code(http::error::bad_target).category() &&
          ec != http::error::end_of_stream && ec != http::error::partial_message) {
        writeRaw(sock,
                 "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
                 "Connection: close\r\n\r\n400 Bad Request");
        linger = true;
      }
      break;
    }

    const auto& msg = p.get();
    httpRequest req;
    req.method = std::string(msg.method_string());
    req.target = std::string(msg.target());
    req.version = msg.version();
    for (const auto& f : msg) req.headers.emplace_back(f.name_string(), f.value());

    if (!p.is_done()) {
      auto expect = req.header("Expect");
      if (expect && equalFold(*expect, "100-continue")) writeRaw(sock, "HTTP/1.1 100 Continue\r\n\r\n");
      req.bodyComplete = readBody(sock, buf, p, s->opts.bodyLimit, req.body);
    }
    const bool keepAlive = msg.keep_alive();

    // The rest of an unfinished body would be taken for the next request, so such a connection
    // carries no more.
    connWriter w(sock, req, s->stopping, !keepAlive || !req.bodyComplete);
    try {
      s->serveHandler(req, w);
    } catch (const std::exception&) {
      // A handler fault costs this connection only.
      w.fail();
    }
    w.finish();
    if (!req.bodyComplete) linger = true;
    if (w.mustClose() || s->stopping.load()) break;
  }
  if (linger) lingerClose(sock);
  {
    std::lock_guard lock(c->mu);
    c->closed = true;
    boost::system::error_code ec;
    sock.close(ec);
  }
  std::lock_guard lock(s->mu);
  s->conns.erase(c);
  s->cv.notify_all();
}

// Drops connections whose request head is overdue.
void expireHeads(httpServer::state& s) {
  std::vector<std::shared_ptr<connection>> conns;
  {
    // Copied so that mu is not held while the connections' own locks are taken.
    std::lock_guard lock(s.mu);
    conns.assign(s.conns.begin(), s.conns.end());
  }
  auto now = steady::now();
  for (auto& c : conns) {
    std::lock_guard lock(c->mu);
    // Only the request head is timed. The shutdown makes the blocked read fail, and the
    // connection's thread does the cleaning up.
    if (!c->closed && c->idle && c->headDeadline && now >= *c->headDeadline) {
      ::shutdown(c->fd, SHUT_RDWR);
      c->headDeadline.reset();
    }
  }
}

bool temporaryAcceptError(const boost::system::error_code& ec) {
  return ec == asio::error::would_block || ec == asio::error::try_again ||
         ec == asio::error::connection_aborted || ec == asio::error::interrupted ||
         ec.value() == EPROTO || ec.value() == ECONNRESET;
}

bool resourceAcceptError(const boost::system::error_code& ec) {
  return ec.value() == EMFILE || ec.value() == ENFILE || ec.value() == ENOBUFS || ec.value() == ENOMEM;
}

void acceptLoop(std::shared_ptr<httpServer::state> s) {
  const int lfd = s->acceptor.native_handle();
  std::string err;
  while (!s->stopping.load()) {
    pollfd fds[2] = {{lfd, POLLIN, 0}, {s->wake[0], POLLIN, 0}};
    // With a header timeout the loop wakes at least every 100 ms to look for overdue heads;
    // otherwise it sleeps until a connection or the wake-up byte arrives.
    int r = ::poll(fds, 2, s->opts.headerTimeout ? 100 : -1);
    if (r < 0 && errno != EINTR) {
      err = std::string("accept: ") + std::strerror(errno);
      break;
    }
    if (s->stopping.load()) break;
    if (s->opts.headerTimeout) expireHeads(*s);
    if (r <= 0 || !(fds[0].revents & POLLIN)) continue;

    tcp::socket sock(s->ioc);
    boost::system::error_code ec;
    s->acceptor.accept(sock, ec);
    if (ec) {
      if (temporaryAcceptError(ec)) continue;
      if (resourceAcceptError(ec)) {
        // The waiting connection stays in the queue, so without a pause poll would return at once
        // and the loop would spin.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      err = "accept: " + ec.message();
      break;
    }
    setCloseOnExec(sock.native_handle());
    // The connection's thread relies on reads and writes that block.
    sock.non_blocking(false, ec);
    sock.set_option(tcp::no_delay(true), ec);
    auto c = std::make_shared<connection>();
    c->fd = sock.native_handle();
    {
      std::lock_guard lock(s->mu);
      // Must precede the thread, which removes the entry when it ends; entered afterwards, it
      // could stay for good and shutdown would wait in vain.
      s->conns.insert(c);
    }
    std::thread(serveConnection, s, c, std::move(sock)).detach();
  }
  boost::system::error_code ec;
  s->acceptor.close(ec);
  std::lock_guard lock(s->mu);
  // An end brought about by shutdown is not reported as an error.
  s->endError = s->stopping.load() ? "" : err;
  s->finished = true;
  s->cv.notify_all();
}

}  // namespace

std::expected<std::unique_ptr<httpServer>, std::string> httpServer::listen(const std::string& host,
                                                                          std::uint16_t port,
                                                                          options opts) {
  const std::string where = "listen tcp " + host + ":" + std::to_string(port) + ": ";
  auto s = std::make_shared<state>();
  s->opts = opts;
  boost::system::error_code ec;
  // Takes a literal address only; a host name is not looked up and gives an error.
  auto addr = asio::ip::make_address(host, ec);
  if (ec) return std::unexpected(where + ec.message());
  tcp::endpoint ep(addr, port);
  s->acceptor.open(ep.protocol(), ec);
  if (ec) return std::unexpected(where + "socket: " + ec.message());
  setCloseOnExec(s->acceptor.native_handle());
  // Lets a restarted listener reuse the port at once; a port that another
  // socket listens on still cannot be bound.
  s->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  s->acceptor.bind(ep, ec);
  if (ec) return std::unexpected(where + "bind: " + ec.message());
  s->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(where + "listen: " + ec.message());
  // A connection may vanish between poll and accept, and a blocking accept would then hang the
  // loop.
  s->acceptor.non_blocking(true, ec);
  if (ec) return std::unexpected(where + ec.message());
  // Port 0 lets the system choose, so the real port is read back here.
  s->port = s->acceptor.local_endpoint(ec).port();
  if (::pipe(s->wake) != 0) return std::unexpected(where + "pipe: " + std::strerror(errno));
  setCloseOnExec(s->wake[0]);
  setCloseOnExec(s->wake[1]);
  return std::unique_ptr<httpServer>(new httpServer(std::move(s)));
}

httpServer::httpServer(std::shared_ptr<state> s) : s_(std::move(s)) {}

httpServer::~httpServer() { shutdown(std::chrono::seconds(1)); }

std::uint16_t httpServer::port() const { return s_->port; }

void httpServer::serve(handler h) {
  std::lock_guard threadLock(s_->threadMu);
  std::lock_guard lock(s_->mu);
  // Only the first call takes effect, and none does after a shutdown.
  if (s_->started || s_->stopping.load()) return;
  s_->started = true;
  s_->serveHandler = std::move(h);
  s_->acceptThread = std::thread(acceptLoop, s_);
}

std::string httpServer::wait() {
  std::unique_lock lock(s_->mu);
  // Returns at once when serve was never called, as nothing would ever set finished.
  s_->cv.wait(lock, [&] { return s_->finished || !s_->started; });
  return s_->endError;
}

// Busy connections may finish their current answer; idle ones are cut at once. False means that
// some were still open at the deadline, and their threads run on with their own hold on the state.
bool httpServer::shutdown(std::chrono::milliseconds timeout) {
  const auto until = steady::now() + timeout;
  std::vector<std::shared_ptr<connection>> conns;
  {
    std::lock_guard lock(s_->mu);
    // Only the first call writes the wake-up byte, so calling again from the destructor does no
    // harm.
    if (!s_->stopping.exchange(true)) {
      char b = 1;
      [[maybe_unused]] auto n = ::write(s_->wake[1], &b, 1);
    }
    // Without an accept thread there is no loop to close the listener, so it is done here.
    if (!s_->started) {
      boost::system::error_code ec;
      s_->acceptor.close(ec);
      s_->finished = true;
    }
    conns.assign(s_->conns.begin(), s_->conns.end());
  }
  {
    std::lock_guard threadLock(s_->threadMu);
    // Once joined, the loop can add no further connection.
    if (s_->acceptThread.joinable()) s_->acceptThread.join();
  }
  for (auto& c : conns) {
    std::lock_guard lock(c->mu);
    if (!c->closed && c->idle) ::shutdown(c->fd, SHUT_RDWR);
  }
  std::unique_lock lock(s_->mu);
  return s_->cv.wait_until(lock, until, [&] { return s_->conns.empty(); });
}

}  // namespace dorvel::oauth
