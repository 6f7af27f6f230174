// tvsim: a simulated Samsung TV's SDB daemon for tests. Listens on the
// address given with --listen, prints "listening <host>:<port>" once ready,
// and serves every connection on a thread of its own until killed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <atomic>
#include <thread>

#include "testing/tvsim/info.h"
#include "testing/tvsim/tv.h"

namespace {

int listenOn(const std::string& where, int backlog, std::string& shown) {
  std::string host, port;
  if (where.starts_with("[")) {
    auto close = where.find("]:");
    if (close == std::string::npos) return -1;
    host = where.substr(1, close - 1);
    port = where.substr(close + 2);
  } else {
    auto colon = where.rfind(':');
    if (colon == std::string::npos) return -1;
    host = where.substr(0, colon);
    port = where.substr(colon + 1);
  }
  sockaddr_storage ss{};
  socklen_t len;
  int family;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
  if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    family = v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<std::uint16_t>(std::stoi(port)));
    len = sizeof *v4;
  } else if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    family = v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<std::uint16_t>(std::stoi(port)));
    len = sizeof *v6;
  } else {
    return -1;
  }
  int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(fd, reinterpret_cast<sockaddr*>(&ss), len) < 0 || listen(fd, backlog) < 0) {
    perror("tvsim: bind/listen");
    return -1;
  }
  getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  std::uint16_t actual = ntohs(family == AF_INET ? v4->sin_port : v6->sin6_port);
  shown = (family == AF_INET6 ? "[" + host + "]" : host) + ":" + std::to_string(actual);
  return fd;
}

std::string peerName(const sockaddr_storage& ss) {
  char buf[INET6_ADDRSTRLEN] = "?";
  std::uint16_t port = 0;
  if (ss.ss_family == AF_INET) {
    auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
    inet_ntop(AF_INET, &a->sin_addr, buf, sizeof buf);
    port = ntohs(a->sin_port);
  } else if (ss.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
    inet_ntop(AF_INET6, &a->sin6_addr, buf, sizeof buf);
    port = ntohs(a->sin6_port);
  }
  return std::string(buf) + ":" + std::to_string(port);
}

std::atomic<int> connections = 0;

// Serves the info endpoint's connections, each on a thread of its own.
void acceptInfo(tvsim::tv& theTV, int lfd, std::string ownIP) {
  for (;;) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    int fd = accept(lfd, reinterpret_cast<sockaddr*>(&ss), &len);
    if (fd < 0) continue;
    int conn = ++connections;
    std::thread([&theTV, fd, conn, peer = peerName(ss), ownIP] { tvsim::serveInfo(theTV, fd, conn, peer, ownIP); })
        .detach();
  }
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  tvsim::options o = tvsim::parseOptions(argc, argv);
  static tvsim::tv theTV(o);
  std::string shownInfo;
  if (!o.infoListen.empty()) {
    int ifd = listenOn(o.infoListen, 64, shownInfo);
    if (ifd < 0) {
      fprintf(stderr, "tvsim: cannot listen on %s\n", o.infoListen.c_str());
      return 1;
    }
    std::string ownIP = shownInfo.substr(0, shownInfo.rfind(':'));
    std::thread(acceptInfo, std::ref(theTV), ifd, ownIP).detach();
    shownInfo = " info " + shownInfo;
  }
  if (o.noSDB) {
    printf("listening -%s\n", shownInfo.c_str());
    fflush(stdout);
    for (;;) pause();
  }
  std::string shown;
  int lfd = listenOn(o.listen, o.slowAcceptMs > 0 ? 0 : 64, shown);
  if (lfd < 0) {
    fprintf(stderr, "tvsim: cannot listen on %s\n", o.listen.c_str());
    return 1;
  }
  int filler = -1;
  if (o.slowAcceptMs > 0) {
    // With a backlog of 0 one connection of our own fills the queue: the
    // kernel drops a host's SYN until it is taken off.
    sockaddr_storage self{};
    socklen_t len = sizeof self;
    getsockname(lfd, reinterpret_cast<sockaddr*>(&self), &len);
    filler = socket(self.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(filler, reinterpret_cast<sockaddr*>(&self), len) != 0) {
      perror("tvsim: slow-accept");
      return 1;
    }
  }
  printf("listening %s%s\n", shown.c_str(), shownInfo.c_str());
  fflush(stdout);
  if (filler >= 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(o.slowAcceptMs));
    int queued = accept(lfd, nullptr, nullptr);  // the filler, first in the queue
    if (queued >= 0) close(queued);
    close(filler);
  }
  for (;;) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    int fd = accept(lfd, reinterpret_cast<sockaddr*>(&ss), &len);
    if (fd < 0) continue;
    int conn = ++connections;
    // Answers go out at once; the host's timing is what is being tested.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::thread([fd, conn, peer = peerName(ss)] { tvsim::serve(theTV, fd, conn, peer); }).detach();
  }
}
