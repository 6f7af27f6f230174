// The shared state of one httpServer and the sessions it holds. Internal to
// the server's files.
#pragma once

#include <atomic>
#include <boost/asio.hpp>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/http_server.h"

namespace dorvel::net {

class session;

struct httpServer::state {
  // Declared before the io_context so that they outlive it: destroying the
  // io_context destroys sessions still held by its queued work, and each of
  // them signs off here.
  std::mutex mu;
  std::condition_variable cv;
  std::map<session*, std::weak_ptr<session>> conns;  // guarded by mu
  // Connections chosen to make room and not yet gone: they no longer count
  // against the cap, and no second newcomer picks them.
  std::size_t claimed = 0;  // guarded by mu
  // Open streams by age (the order they opened in).
  std::map<std::uint64_t, std::weak_ptr<session>> streams;  // guarded by mu
  std::uint64_t streamSeq = 0;                               // guarded by mu
  bool started = false;                               // guarded by mu
  bool finished = false;                              // guarded by mu
  std::string endError;                               // guarded by mu
  std::atomic<bool> stopping{false};

  options opts;
  std::size_t cap = 0;
  handler serveHandler;  // written before accepting starts
  std::uint16_t port = 0;

  boost::asio::io_context ioc;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
  boost::asio::strand<boost::asio::io_context::executor_type> acceptStrand{ioc.get_executor()};
  // One listening socket per address; all of them share the strand, the
  // serving threads and the cap. A deque: sockets keep their place while
  // more are added.
  struct listening {
    explicit listening(boost::asio::strand<boost::asio::io_context::executor_type>& st) : acceptor(st), retry(st) {}
    boost::asio::ip::tcp::acceptor acceptor;
    boost::asio::steady_timer retry;
  };
  std::deque<listening> sockets;
  std::vector<std::thread> threads;

  // Ends accepting (once) with `error` ("" after a shutdown).
  void finish(std::string error);
  // Under mu: claims the connection that has waited longest on its peer
  // without progress, or nothing when every one is busy. The caller posts
  // evict() to it after releasing the lock.
  std::shared_ptr<session> claimVictimLocked();
  // Claims and evicts one such connection; false when there is none.
  bool evictOne();
  // Registers a stream that has just opened; returns the oldest one it
  // displaces (to be ended outside the lock), if any.
  std::shared_ptr<session> addStream(const std::shared_ptr<session>& c, std::uint64_t& id);
  void report(const std::string& line) const;
  // The sessions still alive, taken under the lock. The caller drops them
  // outside it: a session's last reference must never go while mu is held.
  std::vector<std::shared_ptr<session>> live();
};

}  // namespace dorvel::net
