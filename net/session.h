// One accepted connection: reads requests with deadlines and caps, runs the
// handler, writes the answer or keeps a stream going. Lives on a strand of
// its own; every member function below runs on it unless it says otherwise.
#pragma once

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "net/parser.h"
#include "net/server_state.h"

namespace dorvel::net {

class streamLink;

class session : public std::enable_shared_from_this<session> {
 public:
  using tcp = boost::asio::ip::tcp;
  session(httpServer::state& s, tcp::socket sock);
  ~session();
  session(const session&) = delete;
  session& operator=(const session&) = delete;

  // Any thread: runs `f` on the session's strand with the session kept alive.
  void post(std::function<void(session&)> f);

  // Starts reading requests; nothing when the session has been closed
  // meanwhile.
  void start();
  // At shutdown: closes unless an answer is being written.
  void stop();
  // To make room: closes if still waiting on the peer; otherwise gives up
  // its claim and passes the newcomer it was to make room for on to the
  // next connection that waits on its peer, or closes that newcomer when
  // none does.
  void evict();
  // A newer stream takes this one's place: the farewell goes out, then the
  // stream ends and the connection closes.
  void replace();
  // Closes at once; a stream ends.
  void closeNow();
  // Sends the next piece of the stream if none is being written.
  void pump();

  // Any thread: waiting on the peer (for a request, the rest of its head or
  // of its body, or for it to take an answer it does not read), and since
  // when without progress.
  bool waitingOnPeer() const { return waiting_.load(); }
  std::chrono::steady_clock::rep quietSince() const { return quietSince_.load(); }
  // Chosen to make room (guarded by the server's mu).
  bool claimed = false;
  // The newcomer accepted in its place, which starts once this one has
  // closed (guarded by the server's mu; only while claimed). Dropped
  // outside the lock only: it may be the newcomer's last reference.
  std::shared_ptr<session> heir;

 private:
  enum class phase { waiting, head, body, answering, streaming, lingering, closed };

  void waitRequest();
  void readHead();
  void onHead(boost::system::error_code ec);
  void readBody();
  void readBodySome();
  void handle();
  void refuse(int status);
  void startStream();
  void watchPeer();
  void sayFarewell();
  void armPing();
  void writeOut(std::chrono::milliseconds deadline, std::function<void()> then);
  void writeSome();
  // Hands the room this session held to the newcomer waiting for it.
  void passOnRoom();
  void afterAnswer();
  void lingerClose();
  void lingerRead();
  void arm(boost::asio::steady_timer& t, std::chrono::milliseconds d);
  // Disarms without cancelling: a wait that has already completed sees an
  // expiry in the future and leaves the connection alone.
  static void disarm(boost::asio::steady_timer& t);
  void setWaiting(bool waiting);
  void endStream();
  void dropStreamEntry();

  httpServer::state& s_;
  tcp::socket sock_;
  boost::beast::flat_buffer buf_;
  std::optional<requestParser> parser_;
  boost::asio::steady_timer readTimer_;
  boost::asio::steady_timer writeTimer_;
  boost::asio::steady_timer pingTimer_;
  std::atomic<bool> waiting_{true};
  std::atomic<std::chrono::steady_clock::rep> quietSince_{0};
  phase phase_ = phase::waiting;
  httpRequest req_;
  std::unique_ptr<char[]> scratch_;  // body and drain reads only
  std::string out_;
  std::size_t sent_ = 0;                // bytes of out_ already written
  std::function<void()> afterWrite_;  // what follows the write in flight
  bool writing_ = false;
  bool mustClose_ = false;
  bool linger_ = false;
  std::size_t drained_ = 0;

  // The open stream, when the answer is one.
  std::optional<streamOptions> stream_;
  std::shared_ptr<streamLink> link_;
  bool chunked_ = false;
  bool pingDue_ = false;
  bool replaced_ = false;
  std::uint64_t streamId_ = 0;  // its entry in the server's streams; 0: none
  std::chrono::steady_clock::time_point nextPing_;
  char peek_[256];
};

// The producer's handle of a stream: wakes the session while it lives.
class streamLink final : public streamHandle {
 public:
  explicit streamLink(std::weak_ptr<session> s) : s_(std::move(s)) {}
  void wake() override;
  // The session has closed: later wakes do nothing.
  void cut();
  // The session took the wake-up.
  void taken() { pending_.store(false); }

 private:
  std::mutex mu_;
  std::weak_ptr<session> s_;
  std::atomic<bool> pending_{false};
};

}  // namespace dorvel::net
