// A TCP proxy on loopback that holds every byte for half a round trip in
// each direction, as a TV on slow Wi-Fi would: what one side sends reaches
// the other `oneWay` later, in order, without any limit on what is in
// flight. One connection at a time; for the push benchmark only.
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bench {

class delayProxy {
 public:
  delayProxy(std::uint16_t targetPort, std::chrono::microseconds oneWay) : target_(targetPort), oneWay_(oneWay) {
    lfd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(0);
    socklen_t len = sizeof a;
    if (bind(lfd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(lfd_, 4) != 0) return;
    getsockname(lfd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { serve(); });
  }
  ~delayProxy() {
    shutdown(lfd_, SHUT_RDWR);
    close(lfd_);
    if (acceptor_.joinable()) acceptor_.join();
  }
  std::uint16_t port() const { return port_; }

 private:
  static sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
  }

  // One direction: a reader stamps what arrives, a writer passes it on when due.
  struct pipe {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::pair<std::chrono::steady_clock::time_point, std::string>> q;
    bool ended = false;
  };

  void pump(int from, int to) {
    pipe p;
    std::thread writer([&] {
      for (;;) {
        std::unique_lock lock(p.mu);
        p.cv.wait(lock, [&] { return !p.q.empty() || p.ended; });
        if (p.q.empty()) break;
        auto [due, data] = std::move(p.q.front());
        p.q.pop_front();
        lock.unlock();
        std::this_thread::sleep_until(due);
        for (std::size_t off = 0; off < data.size();) {
          ssize_t n = send(to, data.data() + off, data.size() - off, MSG_NOSIGNAL);
          if (n <= 0) break;
          off += static_cast<std::size_t>(n);
        }
      }
      shutdown(to, SHUT_WR);
    });
    std::vector<char> buf(1 << 16);
    for (;;) {
      ssize_t n = recv(from, buf.data(), buf.size(), 0);
      const auto due = std::chrono::steady_clock::now() + oneWay_;
      std::lock_guard lock(p.mu);
      if (n <= 0) {
        p.ended = true;
        p.cv.notify_all();
        break;
      }
      p.q.emplace_back(due, std::string(buf.data(), static_cast<std::size_t>(n)));
      p.cv.notify_all();
    }
    writer.join();
  }

  void serve() {
    for (;;) {
      int c = accept(lfd_, nullptr, nullptr);
      if (c < 0) return;
      int t = socket(AF_INET, SOCK_STREAM, 0);
      // What the proxy passes on leaves at once: its own delay is the only one.
      int one = 1;
      setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      setsockopt(t, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      sockaddr_in a = loopback(target_);
      if (connect(t, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(c);
        close(t);
        continue;
      }
      std::thread up([&] { pump(c, t); });
      pump(t, c);
      up.join();
      close(c);
      close(t);
    }
  }

  std::uint16_t target_;
  std::chrono::microseconds oneWay_;
  int lfd_ = -1;
  std::uint16_t port_ = 0;
  std::thread acceptor_;
};

}  // namespace bench
