// A small HTTPS/1.1 server on 127.0.0.1 for the certificate request tests:
// OpenSSL over a real loopback socket, one connection at a time, each
// answered by a handler and closed ("Connection: close").
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dorvel::signer::testing {

struct httpRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

struct httpResponse {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  bool hang = false;  // read the request, then never answer
  // The body goes out one byte at a time with this pause between bytes.
  std::chrono::milliseconds drip{0};
  // The body is padded with 'x' to this many bytes (the declared length
  // says so too), written until the client stops reading.
  std::size_t padTo = 0;
  // The declared length promises more than is sent: the connection ends
  // after the body.
  bool cutShort = false;
};

class httpsTestServer {
 public:
  using handler = std::function<httpResponse(const httpRequest&)>;

  httpsTestServer(const std::string& certFile, const std::string& keyFile, handler h) : handler_(std::move(h)) {
    // A client that hangs up mid-body must not end the test process.
    std::signal(SIGPIPE, SIG_IGN);
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_chain_file(ctx_, certFile.c_str());
    SSL_CTX_use_PrivateKey_file(ctx_, keyFile.c_str(), SSL_FILETYPE_PEM);
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener_, 8);
    socklen_t len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }

  ~httpsTestServer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
    SSL_CTX_free(ctx_);
  }

  int port() const { return port_; }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_); }

  std::vector<httpRequest> requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }
  int connections() const { return connections_; }
  // Padding bytes the client took before it stopped reading.
  std::size_t padded() const { return padded_; }

 private:
  bool waitReadable(int fd) {
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      int n = ::poll(&p, 1, 20);
      if (n > 0) return true;
      if (n < 0) return false;
    }
    return false;
  }

  void serve() {
    while (waitReadable(listener_)) {
      int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      ++connections_;
      timeval tv{5, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, fd);
      if (SSL_accept(ssl) == 1) handle(ssl, fd);
      ERR_clear_error();
      SSL_free(ssl);
      ::close(fd);
    }
  }

  void handle(SSL* ssl, int fd) {
    std::string in;
    char buf[4096];
    std::size_t headerEnd;
    while ((headerEnd = in.find("\r\n\r\n")) == std::string::npos) {
      int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) return;
      in.append(buf, static_cast<std::size_t>(n));
    }
    httpRequest req;
    std::string head = in.substr(0, headerEnd);
    std::size_t lineEnd = head.find("\r\n");
    std::string first = head.substr(0, lineEnd);
    req.method = first.substr(0, first.find(' '));
    req.target = first.substr(first.find(' ') + 1);
    req.target = req.target.substr(0, req.target.find(' '));
    std::size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (pos < head.size()) {
      std::size_t e = head.find("\r\n", pos);
      if (e == std::string::npos) e = head.size();
      std::string line = head.substr(pos, e - pos);
      std::string name = line.substr(0, line.find(':'));
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string value = line.substr(line.find(':') + 1);
      value.erase(0, value.find_first_not_of(' '));
      req.headers[name] = value;
      pos = e + 2;
    }
    req.body = in.substr(headerEnd + 4);
    if (req.headers.count("expect")) SSL_write(ssl, "HTTP/1.1 100 Continue\r\n\r\n", 25);
    std::size_t want = req.headers.count("content-length") ? std::stoul(req.headers["content-length"]) : 0;
    while (req.body.size() < want) {
      int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) break;
      req.body.append(buf, static_cast<std::size_t>(n));
    }
    httpResponse res = handler_(req);
    {
      std::lock_guard<std::mutex> lock(mu_);
      requests_.push_back(req);
    }
    if (res.hang) {
      while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return;
    }
    const std::size_t length = std::max(res.body.size(), res.padTo);
    std::string out = "HTTP/1.1 " + std::to_string(res.status) + " Answer\r\nContent-Length: " +
                      std::to_string(length + (res.cutShort ? 100 : 0)) + "\r\nConnection: close\r\n";
    for (const auto& [k, v] : res.headers) out += k + ": " + v + "\r\n";
    out += "\r\n";
    if (res.drip.count() == 0) {
      out += res.body;
      if (SSL_write(ssl, out.data(), static_cast<int>(out.size())) <= 0) return;
    } else {
      if (SSL_write(ssl, out.data(), static_cast<int>(out.size())) <= 0) return;
      for (char c : res.body) {
        if (stop_ || SSL_write(ssl, &c, 1) <= 0) return;
        std::this_thread::sleep_for(res.drip);
      }
    }
    const std::string pad(64 * 1024, 'x');
    for (std::size_t sent = res.body.size(); sent < length && !stop_;) {
      const std::size_t n = std::min(pad.size(), length - sent);
      if (SSL_write(ssl, pad.data(), static_cast<int>(n)) <= 0) return;
      sent += n;
      padded_ += n;
    }
    SSL_shutdown(ssl);
    (void)fd;
  }

  handler handler_;
  SSL_CTX* ctx_ = nullptr;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::atomic<std::size_t> padded_{0};
  std::mutex mu_;
  std::vector<httpRequest> requests_;
  std::thread thread_;
};

}  // namespace dorvel::signer::testing
