// Test helpers: the wizard server on an ephemeral loopback port and a small
// real HTTP client for it (Beast over a TCP socket).
#pragma once

#include <gtest/gtest.h>
#include <poll.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "main/app.h"
#include "main/wizard.h"

namespace dorvel::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

struct reply {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  std::string header(const std::string& lower) const {
    auto it = headers.find(lower);
    return it == headers.end() ? "" : it->second;
  }
};

// One wizard server (app + routes) on 127.0.0.1 with a port of its own.
struct wizardServer {
  std::unique_ptr<app> a;
  std::unique_ptr<net::httpServer> srv;
  std::uint16_t port = 0;

  explicit wizardServer(std::string hostIP = "", appTimings t = {}, std::function<void()> firstPage = {},
                        std::size_t maxStreams = net::httpServer::options{}.maxStreams) {
    net::httpServer::options o;
    o.bodyLimit = 4096;
    o.maxStreams = maxStreams;
    auto s = net::httpServer::listen("127.0.0.1", 0, o);
    EXPECT_TRUE(s.has_value());
    srv = std::move(*s);
    port = srv->port();
    a = std::make_unique<app>("0123456789abcdef0123456789abcdef", std::move(hostIP), t);
    a->onFirstPage = std::move(firstPage);
    srv->serve(wizardRoutes(*a, port));
  }
  ~wizardServer() { srv->shutdown(5s); }
  std::string host() const { return "127.0.0.1:" + std::to_string(port); }
  // The event stream as the page of tab `page` opens it.
  std::string streamPath(const std::string& page = "") const {
    return "/api/events?token=" + a->token + (page.empty() ? "" : "&page=" + page);
  }

  // Sends one request and reads the answer (HEAD: headers only).
  reply request(const std::string& method, const std::string& target, const std::string& body = "",
                std::map<std::string, std::string> headers = {}) {
    asio::io_context ioc;
    tcp::socket sock(ioc);
    sock.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    if (!headers.count("Host")) headers["Host"] = host();
    std::string raw = method + " " + target + " HTTP/1.1\r\n";
    for (const auto& [k, v] : headers) {
      if (k == "Host" && v == "-") continue;  // "-": send no Host header at all
      raw += k + ": " + v + "\r\n";
    }
    if (!body.empty() || method == "POST") raw += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    raw += "Connection: close\r\n\r\n" + body;
    boost::system::error_code ec;
    asio::write(sock, asio::buffer(raw), ec);
    beast::flat_buffer buf;
    http::response_parser<http::string_body> p;
    p.skip(method == "HEAD");
    p.body_limit(boost::none);
    http::read(sock, buf, p, ec);
    reply r;
    if (ec) return r;
    r.status = p.get().result_int();
    for (const auto& f : p.get()) {
      std::string name(f.name_string());
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      r.headers[name] = std::string(f.value());
    }
    r.body = p.get().body();
    return r;
  }

  // `page`: the tab the command comes from, as its bridge names it.
  reply command(const std::string& path, const std::string& body = "{}", const std::string& page = "") {
    std::map<std::string, std::string> headers{{"X-Dorvel-Token", a->token}};
    if (!page.empty()) headers["X-Dorvel-Page"] = page;
    return request("POST", path, body, headers);
  }

  std::size_t streams() {
    std::lock_guard lock(a->mu);
    return a->clients.size();
  }
  // Waits (bounded) until `n` streams are registered.
  bool waitStreams(std::size_t n) {
    for (int i = 0; i < 500; ++i) {
      if (streams() == n) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
};

// An open event stream read as raw bytes (the chunked framing removed).
struct eventStream {
  asio::io_context ioc;
  tcp::socket sock{ioc};
  beast::flat_buffer buf;
  http::response_parser<http::buffer_body> p;
  std::string data;  // body bytes received so far

  // `path`: "" for the stream a page of this server opens (with the
  // token). `receiveBuffer`: when set, the socket's receive buffer
  // (SO_RCVBUF) is made that small before connecting, for a page that
  // stops reading.
  eventStream(wizardServer& w, std::string path = "", int receiveBuffer = 0) {
    if (path.empty()) path = w.streamPath();
    if (receiveBuffer > 0) {
      sock.open(tcp::v4());
      sock.set_option(asio::socket_base::receive_buffer_size(receiveBuffer));
    }
    sock.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), w.port));
    std::string raw = "GET " + path + " HTTP/1.1\r\nHost: " + w.host() + "\r\n\r\n";
    asio::write(sock, asio::buffer(raw));
    p.body_limit(boost::none);
    http::read_header(sock, buf, p);
  }
  int status() { return p.get().result_int(); }
  std::string header(http::field f) { return std::string(p.get()[f]); }

  // Reads until `data` holds `needle` at or after `from`; false when the
  // stream ends or nothing comes for 10 s.
  bool readUntil(const std::string& needle, std::size_t from = 0) {
    auto quietSince = std::chrono::steady_clock::now();
    while (data.find(needle, from) == std::string::npos) {
      std::size_t had = data.size();
      if (!readSome(100)) return data.find(needle, from) != std::string::npos;
      if (data.size() != had) {
        quietSince = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - quietSince > 10s) {
        return false;
      }
    }
    return true;
  }
  // Waits up to `ms` for more bytes and appends the body bytes among them
  // (and any already received); false once the stream has ended or failed.
  // Never waits longer: the bytes of a chunk that has only partly arrived
  // stay buffered for the next call.
  bool readSome(int ms) {
    if (!parseBuffered()) return false;
    pollfd pfd{sock.native_handle(), POLLIN, 0};
    int n = ::poll(&pfd, 1, ms);
    if (n == 0 || (n < 0 && errno == EINTR)) return true;
    if (n < 0) return false;
    boost::system::error_code ec;
    std::size_t got = sock.read_some(buf.prepare(16384), ec);
    buf.commit(got);
    return parseBuffered() && !ec;
  }
  // Moves the body bytes of what has been received into `data`; false on a
  // framing error or at the end of the body.
  bool parseBuffered() {
    for (;;) {
      char chunk[16384];
      p.get().body().data = chunk;
      p.get().body().size = sizeof chunk;
      boost::system::error_code ec;
      std::size_t used = buf.size() ? p.put(buf.data(), ec) : 0;
      buf.consume(used);
      std::size_t body = sizeof chunk - p.get().body().size;
      data.append(chunk, body);
      if (ec == http::error::need_more) return true;
      if (ec && ec != http::error::need_buffer) return false;
      if (p.is_done()) return false;
      if (used == 0 && body == 0) return true;
    }
  }
  // The "data:" lines received so far, without the prefix; the greeting's
  // "installState" only with `all` (states() gives those).
  std::vector<std::string> events(bool all = false) const {
    std::vector<std::string> out;
    std::size_t at = 0;
    while ((at = data.find("data: ", at)) != std::string::npos) {
      auto end = data.find("\n\n", at);
      if (end == std::string::npos) break;
      std::string e = data.substr(at + 6, end - at - 6);
      if (all || !e.starts_with(R"({"event":"installState")")) out.push_back(std::move(e));
      at = end + 2;
    }
    return out;
  }
  std::vector<std::string> states() const {
    std::vector<std::string> out;
    for (auto& e : events(true)) {
      if (e.starts_with(R"({"event":"installState")")) out.push_back(std::move(e));
    }
    return out;
  }
  // Reads until `n` events have arrived.
  std::vector<std::string> waitEvents(std::size_t n) {
    while (events().size() < n) {
      std::size_t from = data.empty() ? 0 : data.size() - 1;
      if (!readUntil("\n\n", from)) break;
    }
    return events();
  }
};

}  // namespace dorvel::testing
