#include "net/http_server.h"

#include <fcntl.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "net/server_state.h"
#include "net/session.h"

namespace dorvel::net {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using steady = std::chrono::steady_clock;

namespace {

void setCloseOnExec(int fd) {
  // The wizard starts other programs (the browser opener); they must not
  // inherit our listener or connections and keep the ports alive.
  int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

bool temporaryAcceptError(const boost::system::error_code& ec) {
  return ec == asio::error::would_block || ec == asio::error::try_again ||
         ec == asio::error::connection_aborted || ec == asio::error::interrupted ||
         ec.value() == EPROTO || ec.value() == ECONNRESET;
}

bool resourceAcceptError(const boost::system::error_code& ec) {
  return ec.value() == EMFILE || ec.value() == ENFILE || ec.value() == ENOBUFS || ec.value() == ENOMEM;
}

std::string faultText(std::exception_ptr e) {
  try {
    std::rethrow_exception(std::move(e));
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "unknown exception";
  }
}

void runThread(httpServer::state* s) {
  // A fault in one piece of work costs that piece (its connection) only;
  // the thread goes on serving the others.
  for (;;) {
    try {
      s->ioc.run();
      return;
    } catch (...) {
      s->report("http: serving thread: " + faultText(std::current_exception()));
    }
  }
}

void acceptNext(httpServer::state* s, httpServer::state::listening* l);

void admit(httpServer::state* s, tcp::socket sock) {
  setCloseOnExec(sock.native_handle());
  std::shared_ptr<session> c;
  try {
    c = std::make_shared<session>(*s, std::move(sock));
  } catch (...) {
    // Out of memory for one more connection: it is closed with the socket.
    return;
  }
  std::shared_ptr<session> victim;
  bool full = false;
  {
    // The count, the choice of the victim and the newcomer's place are one
    // step: the next accept sees the victim as claimed and the newcomer as
    // held.
    std::lock_guard lock(s->mu);
    if (s->conns.size() - s->claimed >= s->cap) {
      victim = s->claimVictimLocked();
      full = !victim;
    }
    if (!full) s->conns.emplace(c.get(), c);
    // The newcomer starts only once the victim has closed; should the
    // victim turn busy first, the room is sought elsewhere or the newcomer
    // goes, so the cap holds either way.
    if (victim) victim->heir = c;
  }
  if (full) {
    // Every connection is being answered or streams: this one waits for
    // nothing and goes at once (the session's destructor closes it).
    return;
  }
  if (victim) return victim->post([](session& me) { me.evict(); });
  c->post([](session& me) { me.start(); });
}

void retryAccept(httpServer::state* s, httpServer::state::listening* l) {
  l->retry.expires_after(std::chrono::milliseconds(50));
  l->retry.async_wait([s, l](boost::system::error_code e) {
    if (e || s->stopping.load()) return s->finish("");
    acceptNext(s, l);
  });
}

void onAccept(httpServer::state* s, httpServer::state::listening* l, const boost::system::error_code& ec,
              tcp::socket sock) {
  if (s->stopping.load() || ec == asio::error::operation_aborted) return s->finish("");
  try {
    if (ec) {
      if (temporaryAcceptError(ec)) return acceptNext(s, l);
      if (resourceAcceptError(ec)) {
        // Out of descriptors: make room, and try again shortly either way.
        s->evictOne();
        return retryAccept(s, l);
      }
      return s->finish("accept: " + ec.message());
    }
    admit(s, std::move(sock));
  } catch (...) {
    s->report("http: accept: " + faultText(std::current_exception()));
  }
  acceptNext(s, l);
}

void acceptNext(httpServer::state* s, httpServer::state::listening* l) {
  // Accepting must never stop by accident: whatever fails here is reported
  // and tried again shortly.
  try {
    l->acceptor.async_accept(asio::make_strand(s->ioc), [s, l](boost::system::error_code ec, tcp::socket sock) {
      onAccept(s, l, ec, std::move(sock));
    });
    return;
  } catch (...) {
    s->report("http: accept: " + faultText(std::current_exception()));
  }
  try {
    retryAccept(s, l);
  } catch (...) {
    s->report("http: accept: " + faultText(std::current_exception()));
    s->finish("accept: cannot wait for connections");
  }
}

}  // namespace

void httpServer::state::report(const std::string& line) const {
  if (!opts.log) return;
  try {
    opts.log(line);
  } catch (...) {
    // Reporting must not become a fault of its own.
  }
}

void httpServer::state::finish(std::string error) {
  boost::system::error_code ec;
  for (auto& l : sockets) {
    l.acceptor.close(ec);
    l.retry.cancel();
  }
  std::lock_guard lock(mu);
  if (finished) return;
  finished = true;
  endError = stopping.load() ? "" : std::move(error);
  cv.notify_all();
}

std::vector<std::shared_ptr<session>> httpServer::state::live() {
  std::vector<std::shared_ptr<session>> out;
  std::lock_guard lock(mu);
  for (const auto& [raw, weak] : conns) {
    if (auto c = weak.lock()) out.push_back(std::move(c));
  }
  return out;
}

std::shared_ptr<session> httpServer::state::claimVictimLocked() {
  session* best = nullptr;
  auto since = std::numeric_limits<steady::rep>::max();
  for (const auto& [raw, weak] : conns) {
    if (!raw->claimed && raw->waitingOnPeer() && raw->quietSince() < since) {
      best = raw;
      since = raw->quietSince();
    }
  }
  if (!best) return nullptr;
  // Only the one chosen is held: a reference dropped under the lock could be
  // a session's last, and its destructor takes the lock. The caller drops
  // it after releasing the lock.
  auto victim = conns[best].lock();
  if (!victim) return nullptr;
  victim->claimed = true;
  ++claimed;
  return victim;
}

bool httpServer::state::evictOne() {
  std::shared_ptr<session> victim;
  {
    std::lock_guard lock(mu);
    victim = claimVictimLocked();
  }
  if (!victim) return false;
  victim->post([](session& me) { me.evict(); });
  return true;
}

std::shared_ptr<session> httpServer::state::addStream(const std::shared_ptr<session>& c, std::uint64_t& id) {
  std::lock_guard lock(mu);
  id = ++streamSeq;
  streams.emplace(id, c);
  std::shared_ptr<session> oldest;
  // Entries whose session is already gone are skipped on the way.
  while (streams.size() > std::max<std::size_t>(1, opts.maxStreams) && !oldest) {
    auto first = streams.begin();
    oldest = first->second.lock();
    streams.erase(first);
  }
  return oldest;
}

std::expected<std::unique_ptr<httpServer>, std::string> httpServer::listen(const std::string& host,
                                                                          std::uint16_t port,
                                                                          options opts) {
  return listen(std::vector<std::string>{host}, port, std::move(opts));
}

std::expected<std::unique_ptr<httpServer>, std::string> httpServer::listen(const std::vector<std::string>& hosts,
                                                                          std::uint16_t port,
                                                                          options opts) {
  auto s = std::make_unique<state>();
  s->opts = std::move(opts);
  s->cap = s->opts.maxConnections;
  if (s->cap == 0) s->cap = connectionBudget(raiseDescriptorLimit(), listenerRole::bridge);
  if (hosts.empty()) return std::unexpected(std::string("listen tcp: no address"));
  for (const auto& host : hosts) {
    const bool v6 = host.find(':') != std::string::npos;
    const std::string where = "listen tcp " + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port) + ": ";
    boost::system::error_code ec;
    auto addr = asio::ip::make_address(host, ec);
    if (ec) return std::unexpected(where + ec.message());
    auto& l = s->sockets.emplace_back(s->acceptStrand);
    tcp::endpoint ep(addr, port);
    l.acceptor.open(ep.protocol(), ec);
    if (ec) return std::unexpected(where + "socket: " + ec.message());
    setCloseOnExec(l.acceptor.native_handle());
    // Lets a restarted listener reuse the port at once; a port that another
    // socket listens on still cannot be bound.
    l.acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    // An IPv6 socket takes IPv6 only: the IPv4 side, where wanted, is a
    // socket of its own.
    if (ep.protocol() == tcp::v6()) {
      l.acceptor.set_option(asio::ip::v6_only(true), ec);
      if (ec) return std::unexpected(where + "setsockopt: " + ec.message());
    }
    l.acceptor.bind(ep, ec);
    if (ec) return std::unexpected(where + "bind: " + ec.message());
    l.acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return std::unexpected(where + "listen: " + ec.message());
    // Port 0: the first address picks it, the others take the same one.
    port = l.acceptor.local_endpoint(ec).port();
  }
  s->port = port;

  s->work.emplace(s->ioc.get_executor());
  try {
    for (int i = 0; i < std::max(1, s->opts.threads); ++i) s->threads.emplace_back(runThread, s.get());
  } catch (const std::system_error& e) {
    // Whatever started is stopped again by the destructor of the server.
    std::string why = e.code().message();
    httpServer stopper(std::move(s));
    return std::unexpected("listen tcp " + hosts.front() + ":" + std::to_string(port) + ": thread: " + why);
  }
  return std::unique_ptr<httpServer>(new httpServer(std::move(s)));
}

httpServer::httpServer(std::unique_ptr<state> s) : s_(std::move(s)) {}

httpServer::~httpServer() {
  // After an explicit shutdown its caller has already granted the answers
  // in progress their time.
  if (!s_->stopping.load()) shutdown(std::chrono::seconds(1));
  // What is left (answers still being written) is cut off.
  for (auto& c : s_->live()) c->post([](session& me) { me.closeNow(); });
  {
    std::unique_lock lock(s_->mu);
    s_->cv.wait_for(lock, cutOff, [&] { return s_->conns.empty(); });
  }
  s_->work.reset();
  s_->ioc.stop();
  for (auto& t : s_->threads) {
    if (t.joinable()) t.join();
  }
}

std::uint16_t httpServer::port() const { return s_->port; }

std::size_t httpServer::connections() const {
  std::lock_guard lock(s_->mu);
  return s_->conns.size();
}

void httpServer::serve(handler h) {
  {
    std::lock_guard lock(s_->mu);
    if (s_->started || s_->stopping.load()) return;
    s_->started = true;
    s_->serveHandler = std::move(h);
  }
  state* s = s_.get();
  for (auto& l : s->sockets) asio::post(s->acceptStrand, [s, l = &l] { acceptNext(s, l); });
}

std::string httpServer::wait() {
  std::unique_lock lock(s_->mu);
  s_->cv.wait(lock, [&] { return s_->finished || !s_->started; });
  return s_->endError;
}

bool httpServer::shutdown(std::chrono::milliseconds timeout) {
  const auto until = steady::now() + timeout;
  state* s = s_.get();
  bool started;
  {
    std::lock_guard lock(s->mu);
    s->stopping.store(true);
    started = s->started;
  }
  if (started) {
    asio::post(s->acceptStrand, [s] { s->finish(""); });
  } else {
    s->finish("");
  }
  for (auto& c : s->live()) c->post([](session& me) { me.stop(); });
  std::unique_lock lock(s->mu);
  // The listener is closed before this returns: later visits are refused.
  s->cv.wait_until(lock, until, [&] { return s->finished; });
  return s->cv.wait_until(lock, until, [&] { return s->conns.empty(); });
}

std::size_t raiseDescriptorLimit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return 1024;
  if (lim.rlim_cur < lim.rlim_max) {
    rlimit raised = lim;
    raised.rlim_cur = lim.rlim_max;
    // macOS refuses a soft limit above OPEN_MAX with RLIM_INFINITY as hard.
    if (::setrlimit(RLIMIT_NOFILE, &raised) != 0 && lim.rlim_max == RLIM_INFINITY) {
      raised.rlim_cur = 10240;
      if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) raised.rlim_cur = lim.rlim_cur;
    }
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return 1024;
  }
  return lim.rlim_cur == RLIM_INFINITY ? std::size_t{1} << 20 : static_cast<std::size_t>(lim.rlim_cur);
}

std::size_t connectionBudget(std::size_t limit, listenerRole role) {
  // Kept for TV sockets, the certificate request, files and the browser
  // opener: the install needs them while the listeners are full.
  constexpr std::size_t reserve = 64;
  // Far more than a browser opens; bounds the memory of heads in progress.
  constexpr std::size_t bridgeMost = 1024, signInMost = 256;
  std::size_t rest = limit > reserve ? limit - reserve : 0;
  std::size_t share = role == listenerRole::bridge ? rest * 2 / 3 : rest / 3;
  share = std::min(share, role == listenerRole::bridge ? bridgeMost : signInMost);
  return std::max<std::size_t>(share, 8);
}

}  // namespace dorvel::net
