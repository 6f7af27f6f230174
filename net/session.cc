#include "net/session.h"

#include <sys/socket.h>

#include <boost/beast/http.hpp>
#include <cstdio>
#include <utility>

namespace dorvel::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using steady = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

// How long a closing connection keeps reading what the peer still sends, so
// that closing with unread bytes does not reset the connection before the
// peer has read our answer.
constexpr milliseconds lingerTime{500};
constexpr std::size_t lingerBytes = 1 << 20;
constexpr std::size_t scratchSize = 8192;
// An ordinary answer to a peer that does not read it.
constexpr milliseconds answerDeadline{30000};
// A replaced stream's write still in flight: a page that reads takes it at
// once, one that does not read is not waited for long.
constexpr milliseconds farewellDeadline{2000};

// The answer a handler builds; turned into bytes after it returns.
class answerWriter final : public responseWriter {
 public:
  answerWriter(const httpRequest& req, std::weak_ptr<session> s)
      : session_(std::move(s)), isHead_(req.method == "HEAD"), http11_(req.version >= 11) {}

  void setHeader(std::string_view name, std::string_view value) override {
    removeHeader(name);
    headers_.emplace_back(name, value);
  }
  void removeHeader(std::string_view name) override {
    std::erase_if(headers_, [&](const auto& h) { return equalFold(h.first, name); });
  }
  void writeHead(int status) override {
    if (statusSet_) return;
    status_ = status;
    statusSet_ = true;
  }
  void write(std::string_view bytes) override {
    written_ += bytes.size();
    if (!isHead_ && bodyAllowed()) body_.append(bytes);
  }
  std::shared_ptr<streamHandle> stream(streamOptions opts) override {
    if (stream_) return nullptr;
    stream_ = std::move(opts);
    link_ = std::make_shared<streamLink>(session_);
    return link_;
  }

  // After a handler fault: a 500 answer, and no further request. A stream
  // the handler had opened never starts, so its end is told here.
  void fail() {
    failed_ = true;
    if (link_) link_->cut();
    if (stream_ && stream_->ended) {
      auto ended = std::move(stream_->ended);
      stream_.reset();
      try {
        ended();
      } catch (...) {
        // The stream is gone either way.
      }
    }
    stream_.reset();
    link_.reset();
    headers_.clear();
    body_.clear();
    written_ = 0;
    statusSet_ = false;
    writeError(*this, 500, "Internal Server Error");
  }

  void closeAfter() override { closeAfter_ = true; }

  bool failed() const { return failed_; }
  bool closing() const { return closeAfter_; }
  bool streaming() const { return stream_.has_value(); }
  bool http11() const { return http11_; }
  bool isHead() const { return isHead_; }
  std::optional<streamOptions>& streamOpts() { return stream_; }
  std::shared_ptr<streamLink>& link() { return link_; }

  // The whole answer with its Content-Length.
  std::string plain(bool close) {
    if (bodyAllowed() && !hasHeader("Content-Length") && !hasHeader("Transfer-Encoding")) {
      headers_.emplace_back("Content-Length", std::to_string(written_));
    }
    return head(close) + body_;
  }

  // The head of a streamed answer; `chunked` tells how the body is framed.
  std::string streamHead(bool& chunked, bool close) {
    chunked = false;
    close = close || !http11_;
    if (!isHead_ && bodyAllowed() && !hasHeader("Content-Length")) {
      if (http11_) {
        chunked = true;
        headers_.emplace_back("Transfer-Encoding", "chunked");
      }
    }
    return head(close);
  }

 private:
  bool bodyAllowed() const { return !(status_ < 200 || status_ == 204 || status_ == 304); }
  bool hasHeader(std::string_view name) const {
    for (const auto& h : headers_) {
      if (equalFold(h.first, name)) return true;
    }
    return false;
  }
  std::string head(bool close) const {
    std::string h = "HTTP/1.1 " + std::to_string(status_) + " " +
                    std::string(http::obsolete_reason(http::int_to_status(static_cast<unsigned>(status_)))) +
                    "\r\n";
    for (const auto& [k, v] : headers_) h += k + ": " + v + "\r\n";
    if (close) h += "Connection: close\r\n";
    h += "\r\n";
    return h;
  }

  std::weak_ptr<session> session_;
  const bool isHead_;
  const bool http11_;
  std::vector<std::pair<std::string, std::string>> headers_;
  int status_ = 200;
  bool statusSet_ = false;
  bool failed_ = false;
  bool closeAfter_ = false;
  std::size_t written_ = 0;
  std::string body_;
  std::optional<streamOptions> stream_;
  std::shared_ptr<streamLink> link_;
};

std::string chunk(std::string_view piece) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
  std::string out(size);
  out += piece;
  out += "\r\n";
  return out;
}

// Ends a chunked body.
constexpr std::string_view lastChunk = "0\r\n\r\n";

}  // namespace

void writeError(responseWriter& w, int status, std::string_view message) {
  w.removeHeader("Content-Length");
  w.setHeader("Content-Type", "text/plain; charset=utf-8");
  w.setHeader("X-Content-Type-Options", "nosniff");
  w.writeHead(status);
  w.write(message);
  w.write("\n");
}

void streamLink::wake() {
  if (pending_.exchange(true)) return;
  std::lock_guard lock(mu_);
  if (auto s = s_.lock()) {
    s->post([](session& me) { me.pump(); });
  }
}

void streamLink::cut() {
  std::lock_guard lock(mu_);
  s_.reset();
}

session::session(httpServer::state& s, tcp::socket sock)
    : s_(s),
      sock_(std::move(sock)),
      buf_(connectionBuffer()),
      readTimer_(sock_.get_executor()),
      writeTimer_(sock_.get_executor()),
      pingTimer_(sock_.get_executor()) {
  // Not a candidate for eviction before it has started: a newcomer waiting
  // for room must not be chosen to make room.
  waiting_.store(false);
}

session::~session() {
  if (link_) link_->cut();
  endStream();
  std::shared_ptr<session> room;
  {
    std::lock_guard lock(s_.mu);
    if (streamId_ != 0) s_.streams.erase(streamId_);
    if (claimed) --s_.claimed;
    room = std::move(heir);
    s_.conns.erase(this);
    s_.cv.notify_all();
  }
  // At shutdown the newcomer just goes with it (outside the lock).
  if (room && !s_.stopping.load()) room->post([](session& me) { me.start(); });
}

void session::passOnRoom() {
  std::shared_ptr<session> room;
  {
    std::lock_guard lock(s_.mu);
    room = std::move(heir);
    heir.reset();
  }
  if (room) room->post([](session& me) { me.start(); });
}

void session::post(std::function<void(session&)> f) {
  asio::post(sock_.get_executor(), [self = shared_from_this(), f = std::move(f)] { f(*self); });
}

void session::setWaiting(bool waiting) {
  if (waiting) quietSince_.store(steady::now().time_since_epoch().count());
  waiting_.store(waiting);
}

void session::disarm(asio::steady_timer& t) { t.expires_at(steady::time_point::max()); }

void session::arm(asio::steady_timer& t, milliseconds d) {
  t.expires_after(d);
  t.async_wait([self = shared_from_this(), &t](boost::system::error_code ec) {
    // A timer re-armed after this wait completed is not yet due.
    if (ec || t.expiry() > steady::now()) return;
    self->closeNow();
  });
}

void session::start() {
  if (phase_ == phase::closed) return;
  boost::system::error_code ec;
  sock_.set_option(tcp::no_delay(true), ec);
  // Writes are tried at once and waited for only when the peer's window
  // is full (writeSome), so that a peer that takes nothing is seen as such.
  sock_.non_blocking(true, ec);
  if (ec) return closeNow();
  waitRequest();
}

void session::stop() {
  if (phase_ == phase::answering) return;  // afterAnswer() closes
  closeNow();
}

void session::evict() {
  if (phase_ == phase::closed) return;  // its room has been passed on
  if (waiting_.load()) return closeNow();
  // It turned busy meanwhile (its request came in, or the peer took some of
  // its answer): it counts against the cap again, and the newcomer needs
  // another connection's room or goes.
  std::shared_ptr<session> newcomer, next;
  {
    std::lock_guard lock(s_.mu);
    if (!claimed) return;
    claimed = false;
    --s_.claimed;
    newcomer = std::move(heir);
    heir.reset();
    if (newcomer) {
      next = s_.claimVictimLocked();
      if (next) next->heir = newcomer;
    }
  }
  if (next) return next->post([](session& me) { me.evict(); });
  if (newcomer) newcomer->post([](session& me) { me.closeNow(); });
}

void session::replace() {
  if (phase_ != phase::streaming) return;
  replaced_ = true;
  // The farewell follows the write in flight.
  if (writing_) return arm(writeTimer_, farewellDeadline);
  pump();
}

void session::dropStreamEntry() {
  if (streamId_ == 0) return;
  std::lock_guard lock(s_.mu);
  s_.streams.erase(streamId_);
  streamId_ = 0;
}

void session::closeNow() {
  if (phase_ == phase::closed) return;
  phase_ = phase::closed;
  setWaiting(false);
  disarm(readTimer_);
  disarm(writeTimer_);
  pingTimer_.cancel();
  boost::system::error_code ec;
  sock_.close(ec);
  if (link_) link_->cut();
  dropStreamEntry();
  endStream();
  // The parser, buffers and pending answer may still be in use by the
  // operations the close cancels; they go with the session, as soon as
  // those have completed.
  req_ = {};
  passOnRoom();
}

void session::endStream() {
  if (!stream_) return;
  auto ended = std::move(stream_->ended);
  stream_.reset();
  if (ended) {
    try {
      ended();
    } catch (...) {
      // The stream is gone either way.
    }
  }
}

void session::waitRequest() {
  phase_ = phase::waiting;
  setWaiting(true);
  if (s_.stopping.load()) return closeNow();
  if (buf_.size() > 0) return readHead();  // a request sent right behind the last
  buf_.shrink_to_fit();
  if (s_.opts.idleTimeout) arm(readTimer_, *s_.opts.idleTimeout);
  sock_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](boost::system::error_code ec) {
    if (self->phase_ != phase::waiting) return;
    if (ec) return self->closeNow();
    self->readHead();
  });
}

void session::readHead() {
  phase_ = phase::head;
  // The head's first byte is progress; the rest of it has its deadline.
  setWaiting(true);
  if (s_.opts.headerTimeout) {
    arm(readTimer_, *s_.opts.headerTimeout);
  } else {
    disarm(readTimer_);
  }
  parser_.emplace();
  configure(*parser_);
  http::async_read_header(sock_, buf_, *parser_,
                          [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                            if (self->phase_ != phase::head) return;
                            self->onHead(ec);
                          });
}

void session::onHead(boost::system::error_code ec) {
  setWaiting(false);
  if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
    // The parser consumes the request line once it has ended, or it is still
    // in the buffer with its line break.
    std::string_view held(static_cast<const char*>(buf_.data().data()), buf_.size());
    return refuse(oversizeRefusal(!parser_->get().target().empty() || held.find('\n') != held.npos));
  }
  if (ec && framingError(ec)) return refuse(400);
  if (ec) return closeNow();
  req_ = requestOf(*parser_);
  if (int r = headRefusal(req_, s_.opts.allowedHosts)) return refuse(r);
  if (parser_->is_done()) return handle();
  auto expect = req_.header("Expect");
  // HTTP/1.0 has no interim answers: its client sends the body anyway.
  if (expect && equalFold(*expect, "100-continue") && req_.version >= 11) {
    out_ = "HTTP/1.1 100 Continue\r\n\r\n";
    phase_ = phase::body;
    return writeOut(answerDeadline, [this] { readBody(); });
  }
  readBody();
}

void session::readBody() {
  phase_ = phase::body;
  setWaiting(true);
  if (s_.opts.bodyTimeout) {
    arm(readTimer_, *s_.opts.bodyTimeout);
  } else {
    disarm(readTimer_);
  }
  if (!scratch_) scratch_ = std::make_unique<char[]>(scratchSize);
  readBodySome();
}

void session::readBodySome() {
  if (parser_->is_done()) return handle();
  if (req_.body.size() >= s_.opts.bodyLimit) {
    req_.bodyComplete = false;
    return handle();
  }
  const std::size_t want = std::min(scratchSize, s_.opts.bodyLimit - req_.body.size());
  parser_->get().body().data = scratch_.get();
  parser_->get().body().size = want;
  http::async_read_some(
      sock_, buf_, *parser_, [self = shared_from_this(), want](boost::system::error_code ec, std::size_t) {
        if (self->phase_ != phase::body) return;
        if (ec == http::error::need_buffer) ec = {};
        const std::size_t got = want - self->parser_->get().body().size;
        self->req_.body.append(self->scratch_.get(), got);
        if (got > 0) self->setWaiting(true);  // progress: the quiet time starts again
        // A chunk-size line or trailer that outgrew the buffer, or framing
        // that is not HTTP.
        if (ec == http::error::buffer_overflow || (ec && framingError(ec))) return self->refuse(400);
        if (ec) {
          // The peer stopped sending (or its time ran out after the head):
          // the handler sees what came.
          if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) return self->closeNow();
          self->req_.bodyComplete = false;
          self->mustClose_ = true;
          return self->handle();
        }
        self->readBodySome();
      });
}

void session::refuse(int status) {
  // Nothing of what was read is kept.
  parser_.reset();
  buf_.clear();
  buf_.shrink_to_fit();
  req_ = {};
  mustClose_ = true;
  linger_ = true;
  phase_ = phase::answering;
  setWaiting(false);
  disarm(readTimer_);
  out_ = refusalAnswer(status);
  writeOut(answerDeadline, [this] { afterAnswer(); });
}

void session::handle() {
  phase_ = phase::answering;
  setWaiting(false);
  disarm(readTimer_);
  scratch_.reset();
  if (!parser_->is_done()) {
    req_.bodyComplete = false;
    linger_ = true;
  }
  const bool keepAlive = parser_->is_header_done() && parser_->get().keep_alive();
  parser_.reset();

  answerWriter w(req_, weak_from_this());
  try {
    s_.serveHandler(req_, w);
  } catch (...) {
    // A handler fault costs this connection only.
    w.fail();
  }
  const bool isHead = w.isHead();
  mustClose_ = mustClose_ || w.failed() || w.closing() || !keepAlive || !req_.bodyComplete || !w.http11();
  req_ = {};
  if (w.streaming()) {
    stream_ = std::move(w.streamOpts());
    link_ = std::move(w.link());
    // A stream that is over before it starts says so in its head, and a
    // chunked one still ends its body properly.
    const bool noStream = isHead || s_.stopping.load();
    if (noStream) mustClose_ = true;
    out_ = w.streamHead(chunked_, mustClose_);
    if (noStream) {
      if (chunked_) out_ += lastChunk;
      endStream();
      return writeOut(answerDeadline, [this] { afterAnswer(); });
    }
    if (!stream_->greeting.empty()) out_ += chunked_ ? chunk(stream_->greeting) : stream_->greeting;
    return startStream();
  }
  out_ = w.plain(mustClose_);
  writeOut(answerDeadline, [this] { afterAnswer(); });
}

void session::writeOut(milliseconds deadline, std::function<void()> then) {
  writing_ = true;
  sent_ = 0;
  afterWrite_ = std::move(then);
  arm(writeTimer_, deadline);
  writeSome();
}

void session::writeSome() {
  boost::system::error_code ec;
  const std::size_t n = sock_.write_some(asio::buffer(out_.data() + sent_, out_.size() - sent_), ec);
  if (ec == asio::error::would_block || ec == asio::error::try_again) ec = {};
  if (ec) {
    writing_ = false;
    return closeNow();
  }
  sent_ += n;
  if (sent_ == out_.size()) {
    writing_ = false;
    disarm(writeTimer_);
    out_.clear();
    sent_ = 0;
    // A write that stalled waited on the peer; whatever comes next says
    // for itself whether it does.
    setWaiting(false);
    auto then = std::move(afterWrite_);
    afterWrite_ = nullptr;
    return then();
  }
  // The peer's window is full: the rest waits for the peer to read, and
  // time without progress counts from the last byte it took, as for a
  // body that stalls.
  if (n > 0 || !waiting_.load()) setWaiting(true);
  sock_.async_wait(tcp::socket::wait_write, [self = shared_from_this()](boost::system::error_code ec) {
    if (self->phase_ == phase::closed) {
      self->writing_ = false;
      return;
    }
    if (ec) {
      self->writing_ = false;
      return self->closeNow();
    }
    self->writeSome();
  });
}

void session::afterAnswer() {
  out_.shrink_to_fit();
  if (mustClose_ || s_.stopping.load()) {
    if (linger_) return lingerClose();
    return closeNow();
  }
  waitRequest();
}

void session::lingerClose() {
  phase_ = phase::lingering;
  boost::system::error_code ec;
  sock_.shutdown(tcp::socket::shutdown_send, ec);
  arm(readTimer_, lingerTime);
  if (!scratch_) scratch_ = std::make_unique<char[]>(scratchSize);
  drained_ = 0;
  lingerRead();
}

void session::lingerRead() {
  sock_.async_read_some(asio::buffer(scratch_.get(), scratchSize),
                        [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
                          if (self->phase_ != phase::lingering) return;
                          self->drained_ += n;
                          if (ec || self->drained_ >= lingerBytes) return self->closeNow();
                          self->lingerRead();
                        });
}

void session::startStream() {
  phase_ = phase::streaming;
  buf_.clear();
  buf_.shrink_to_fit();
  if (auto older = s_.addStream(shared_from_this(), streamId_)) {
    older->post([](session& me) { me.replace(); });
  }
  nextPing_ = steady::now() + stream_->keepAliveEvery;
  armPing();
  watchPeer();
  writeOut(stream_->writeDeadline, [this] { pump(); });
}

void session::sayFarewell() {
  phase_ = phase::answering;
  pingTimer_.cancel();
  if (link_) link_->cut();
  dropStreamEntry();
  std::string last = stream_->farewell;
  // Its end is told now: the producer stops feeding it at once.
  endStream();
  out_ = chunked_ ? (last.empty() ? std::string() : chunk(last)) + std::string(lastChunk) : std::move(last);
  mustClose_ = true;
  if (out_.empty()) return closeNow();
  writeOut(answerDeadline, [this] { afterAnswer(); });
}

void session::watchPeer() {
  // A page that goes away is noticed by its end of the connection, without
  // a write; what else it sends is dropped.
  sock_.async_read_some(asio::buffer(peek_), [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
    if (self->phase_ != phase::streaming) return;
    if (ec) return self->closeNow();
    self->watchPeer();
  });
}

void session::armPing() {
  pingTimer_.expires_at(nextPing_);
  pingTimer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
    if (ec || self->phase_ != phase::streaming) return;
    self->pingDue_ = true;
    self->nextPing_ += self->stream_->keepAliveEvery;
    self->armPing();
    self->pump();
  });
}

void session::pump() {
  if (phase_ != phase::streaming || writing_ || !stream_) return;
  if (replaced_) return sayFarewell();
  if (link_) link_->taken();
  std::string piece;
  if (std::exchange(pingDue_, false) && !stream_->keepAlive.empty()) {
    piece = stream_->keepAlive;
  } else if (stream_->next) {
    std::optional<std::string> next;
    try {
      next = stream_->next();
    } catch (...) {
      return closeNow();
    }
    if (!next) return;
    piece = std::move(*next);
  }
  if (piece.empty()) return;
  out_ = chunked_ ? chunk(piece) : std::move(piece);
  writeOut(stream_->writeDeadline, [this] { pump(); });
}

}  // namespace dorvel::net
