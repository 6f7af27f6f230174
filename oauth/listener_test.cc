#include "oauth/listener.h"

#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include <chrono>
#include <future>
#include <string>
#include <thread>

namespace dorvel::oauth {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// Sends raw bytes to host:port and reads until the server closes.
std::string rawExchange(std::uint16_t port, const std::string& bytes, const char* host = "127.0.0.1") {
  asio::io_context io;
  tcp::socket s(io);
  s.connect({asio::ip::make_address(host), port});
  asio::write(s, asio::buffer(bytes));
  std::string reply;
  boost::system::error_code ec;
  asio::read(s, asio::dynamic_buffer(reply), ec);
  return reply;
}

std::string get(std::uint16_t port, const std::string& target) {
  return rawExchange(port, "GET " + target + " HTTP/1.1\r\nHost: localhost:4794\r\nConnection: close\r\n\r\n");
}

std::string post(std::uint16_t port, const std::string& target, const std::string& body) {
  return rawExchange(port, "POST " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n"
                        "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n" + body);
}

bool refused(std::uint16_t port, const char* host = "127.0.0.1") {
  asio::io_context io;
  tcp::socket s(io);
  boost::system::error_code ec;
  s.connect({asio::ip::make_address(host), port}, ec);
  return ec == asio::error::connection_refused;
}

bool isConfirmation(const std::string& reply) {
  return reply.starts_with("HTTP/1.1 200") && reply.ends_with(confirmationPage());
}
bool isWaiting(const std::string& reply) { return reply.starts_with("HTTP/1.1 200") && reply.ends_with(waitingPage()); }

// Runs the listener on a free port in the background.
struct running {
  std::shared_ptr<context> ctx;
  std::promise<std::uint16_t> portPromise;
  std::future<std::expected<samsungAuth, std::string>> result;
  std::uint16_t port = 0;

  std::shared_ptr<std::mutex> logMu = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<std::string>> logged = std::make_shared<std::vector<std::string>>();

  explicit running(std::chrono::milliseconds pause = 300ms, std::chrono::seconds timeout = 60s)
      : ctx(context::withTimeout(timeout)) {
    listenerOptions opts;
    opts.port = 0;
    opts.pause = pause;
    opts.accountHost = "account.samsung.com";
    opts.log = [mu = logMu, lines = logged](const std::string& line) {
      std::lock_guard lock(*mu);
      lines->push_back(line);
    };
    opts.listening = [this](std::uint16_t p) { portPromise.set_value(p); };
    auto ready = portPromise.get_future();
    result = std::async(std::launch::async, [c = ctx, opts] { return waitForSamsungAuth(*c, opts); });
    port = ready.get();
  }
  ~running() {
    ctx->cancel();
    if (result.valid()) result.wait();
  }
  std::vector<std::string> log() const {
    std::lock_guard lock(*logMu);
    return *logged;
  }
};

std::string request(const std::string& method, const std::string& target, const std::string& headers,
                    const std::string& body = "") {
  return method + " " + target + " HTTP/1.1\r\nHost: localhost:4794\r\nConnection: close\r\n" + headers +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(ListenerPages, TurkishCardPages) {
  const std::string& ok = confirmationPage();
  EXPECT_NE(ok.find("<html lang=\"tr\">"), std::string::npos);
  EXPECT_NE(ok.find("<meta charset=\"utf-8\">"), std::string::npos);
  EXPECT_NE(ok.find("name=\"viewport\""), std::string::npos);
  EXPECT_NE(ok.find("<title>Dorvel</title>"), std::string::npos);
  EXPECT_NE(ok.find("Samsung hesabı doğrulandı"), std::string::npos);
  // The wizard is a browser tab, not a window.
  EXPECT_NE(ok.find("Bu sekmeyi kapatıp Dorvel TV Kurulum sekmesine dönebilirsiniz."), std::string::npos);
  for (const char* s : {"#1a0a3e", "#FFF0F8", "\"Segoe UI\",Roboto,sans-serif", "padding:32px 36px",
                        "border-radius:24px", "rgba(255,255,255,.12)", "inset 0 0 0 1px rgba(255,255,255,.26)",
                        "font-size:24px", "font-size:16px"}) {
    EXPECT_NE(ok.find(s), std::string::npos) << s;
  }
  for (const char* s : {"<script", "<img", "<a ", "http"}) EXPECT_EQ(ok.find(s), std::string::npos) << s;

  // The waiting page looks the same but never says the sign-in is over.
  std::string expected = ok;
  auto swap = [&](std::string_view from, std::string_view to) {
    auto at = expected.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    expected.replace(at, from.size(), to);
  };
  swap("Samsung hesabı doğrulandı", "Giriş bekleniyor");
  swap("Bu sekmeyi kapatıp Dorvel TV Kurulum sekmesine dönebilirsiniz.",
       "Samsung giriş sayfasında giriş yapın; giriş bitince bu sekmeyi kapatabilirsiniz.");
  EXPECT_EQ(waitingPage(), expected);
}

TEST(Listener, QueryRedirectDeliversOnceThenShutsDown) {
  running l(1500ms);  // a wide pause so the second visit lands before the shutdown
  std::string first =
      get(l.port, "/signin/callback?access_token=AT1&userId=U1&inputEmailID=ayse%40example.com");
  EXPECT_TRUE(isConfirmation(first)) << first;
  EXPECT_NE(first.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos);
  EXPECT_NE(first.find("Cache-Control: no-store\r\n"), std::string::npos);

  std::string second = get(l.port, "/signin/callback?access_token=AT2&userId=U2");
  EXPECT_TRUE(isConfirmation(second)) << second;

  auto got = l.result.get();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->AccessToken, "AT1");
  EXPECT_EQ(got->UserID, "U1");
  EXPECT_EQ(got->Email, "ayse@example.com");
  EXPECT_TRUE(refused(l.port));
}

TEST(Listener, WaitingPageUntilCredentialsInAnyRequest) {
  running l;
  EXPECT_TRUE(isWaiting(get(l.port, "/favicon.ico")));
  EXPECT_TRUE(isWaiting(rawExchange(l.port, "DELETE /x?access_token=T HTTP/1.1\r\nConnection: close\r\n\r\n")));
  EXPECT_EQ(l.result.wait_for(50ms), std::future_status::timeout);
  EXPECT_TRUE(isConfirmation(post(l.port, "/any/where", "access_token=F1&user_id=FU&inputEmailID=f%40x.tr")));
  auto got = l.result.get();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->AccessToken, "F1");
  EXPECT_EQ(got->UserID, "FU");
  EXPECT_EQ(got->Email, "f@x.tr");
}

TEST(Listener, BodyCutAt65536Bytes) {
  running l;
  std::string late = std::string(65536, 'x') + "&access_token=LATE&userId=L";
  EXPECT_TRUE(isWaiting(post(l.port, "/cb", late)));
  std::string early = "access_token=EARLY&userId=E&" + std::string(70000, 'y');
  EXPECT_TRUE(isConfirmation(post(l.port, "/cb", early)));
  auto got = l.result.get();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->AccessToken, "EARLY");
  // The value running to the cut is what counts.
  running l2;
  std::string cut = std::string(65536 - 33, 'z') + "&access_token=ABCDEFGHIJ&userId=0123456789";
  EXPECT_TRUE(isConfirmation(post(l2.port, "/cb", cut)));
  auto got2 = l2.result.get();
  ASSERT_TRUE(got2);
  EXPECT_EQ(got2->AccessToken, "ABCDEFGHIJ");
  EXPECT_EQ(got2->UserID, "0");
}

TEST(Listener, BodyEndingEarlyCountsWhatWasRead) {
  running l;
  asio::io_context io;
  tcp::socket s(io);
  s.connect({asio::ip::make_address("127.0.0.1"), l.port});
  asio::write(s, asio::buffer(std::string("POST /cb HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n"
                                          "access_token=SHORT&userId=S")));
  s.shutdown(tcp::socket::shutdown_send);
  auto got = l.result.get();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->AccessToken, "SHORT");
  EXPECT_EQ(got->UserID, "S");
}

TEST(Listener, ContextErrorComesBackUnchanged) {
  {
    running l(300ms, 1s);  // deadline passes with no visit
    auto got = l.result.get();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), deadlineExceeded);
    EXPECT_TRUE(refused(l.port));
  }
  {
    running l;
    EXPECT_TRUE(isWaiting(get(l.port, "/")));
    l.ctx->cancel();
    auto got = l.result.get();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), contextCanceled);
  }
}

TEST(Listener, PortInUseFailsAtOnce) {
  asio::io_context io;
  tcp::acceptor holder(io, {asio::ip::make_address("127.0.0.1"), 0});
  auto ctx = context::withTimeout(600s);
  listenerOptions opts;
  opts.port = holder.local_endpoint().port();
  auto got = waitForSamsungAuth(*ctx, opts);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "giriş dönüş adresi açılamadı (port " + std::to_string(opts.port) +
                             " başka bir uygulamada olabilir): listen tcp 127.0.0.1:" + std::to_string(opts.port) +
                             ": bind: Address already in use");
}

TEST(Listener, StalledRequestDoesNotHoldTheShutdownBeyondTwoSeconds) {
  running l(0ms);
  // A request whose body never completes stays in progress.
  asio::io_context io;
  tcp::socket stalled(io);
  stalled.connect({asio::ip::make_address("127.0.0.1"), l.port});
  asio::write(stalled, asio::buffer(std::string("POST /cb HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nabc")));
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(isConfirmation(get(l.port, "/?access_token=T&userId=U")));
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(l.result.wait_for(10s), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_TRUE(l.result.get());
}

TEST(Listener, HeaderNotCompleteWithinTenSecondsIsDropped) {
  running l;
  asio::io_context io;
  tcp::socket slow(io);
  slow.connect({asio::ip::make_address("127.0.0.1"), l.port});
  asio::write(slow, asio::buffer(std::string("GET /?access_token=T&userId=U HTTP/1.1\r\nHost: x\r\n")));
  auto start = std::chrono::steady_clock::now();
  std::string reply;
  boost::system::error_code ec;
  asio::read(slow, asio::dynamic_buffer(reply), ec);  // returns when the server drops us
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 9s);
  EXPECT_LT(waited, 30s);
  EXPECT_EQ(reply.find("Samsung hesabı doğrulandı"), std::string::npos);
  EXPECT_EQ(l.result.wait_for(0ms), std::future_status::timeout);
}

// What another page in the user's browser can make the browser send to the
// callback address while a sign-in is awaited: each is refused with 403,
// logged without its query, and the wait goes on; the account service's
// redirect then signs in.
TEST(Listener, OnlyATopLevelNavigationDelivers) {
  running l;
  const std::string creds = "access_token=EVIL&userId=MALLORY&inputEmailID=m%40x.tr";
  const struct {
    const char* what;
    std::string bytes;
    std::string logged;
  } hostile[] = {
      {"<img> poll",
       request("GET", "/signin/callback?" + creds, "Sec-Fetch-Mode: no-cors\r\nSec-Fetch-Dest: image\r\n"),
       "sign-in callback refused (Sec-Fetch-Mode: \"no-cors\"): GET /signin/callback"},
      {"no-cors form post",
       request("POST", "/signin/callback",
               "Sec-Fetch-Mode: no-cors\r\nSec-Fetch-Dest: empty\r\nOrigin: http://127.0.0.1:8000\r\n"
               "Content-Type: application/x-www-form-urlencoded\r\n",
               creds),
       "sign-in callback refused (Sec-Fetch-Mode: \"no-cors\"): POST /signin/callback"},
      {"fetch", request("GET", "/signin/callback?" + creds, "Sec-Fetch-Mode: cors\r\nSec-Fetch-Dest: empty\r\n"),
       "sign-in callback refused (Sec-Fetch-Mode: \"cors\"): GET /signin/callback"},
      {"iframe",
       request("GET", "/signin/callback?" + creds, "Sec-Fetch-Mode: navigate\r\nSec-Fetch-Dest: iframe\r\n"),
       "sign-in callback refused (Sec-Fetch-Dest: \"iframe\"): GET /signin/callback"},
      {"form of a loopback page",
       request("POST", "/x", "Origin: http://localhost:8000\r\n", creds),
       "sign-in callback refused (Origin: \"http://localhost:8000\"): POST /x"},
      {"form of a sandboxed page", request("POST", "/x", "Origin: null\r\n", creds),
       "sign-in callback refused (Origin: \"null\"): POST /x"},
  };
  std::vector<std::string> want;
  for (const auto& h : hostile) {
    std::string reply = rawExchange(l.port, h.bytes);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 403")) << h.what << ": " << reply;
    EXPECT_TRUE(reply.ends_with(refusalPage())) << h.what;
    EXPECT_NE(reply.find("X-Frame-Options: DENY\r\n"), std::string::npos) << h.what;
    want.push_back(h.logged);
  }
  EXPECT_EQ(l.log(), want);
  for (const auto& line : l.log()) EXPECT_EQ(line.find("EVIL"), std::string::npos) << line;
  EXPECT_EQ(l.result.wait_for(50ms), std::future_status::timeout);

  // The account service's redirect, over IPv6 as browsers try localhost.
  std::string ok = rawExchange(
      l.port,
      request("GET", "/signin/callback?access_token=REAL&userId=ME&inputEmailID=me%40x.tr",
              "Sec-Fetch-Mode: navigate\r\nSec-Fetch-Dest: document\r\nSec-Fetch-Site: cross-site\r\n"),
      "::1");
  EXPECT_TRUE(isConfirmation(ok)) << ok;
  auto got = l.result.get();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->AccessToken, "REAL");
  EXPECT_EQ(got->UserID, "ME");
  EXPECT_TRUE(refused(l.port, "127.0.0.1"));
  EXPECT_TRUE(refused(l.port, "::1"));
}

TEST(Listener, EveryPageRefusesFramingAndLoadsNothing) {
  running l;
  const std::string replies[] = {
      get(l.port, "/favicon.ico"),
      rawExchange(l.port, request("GET", "/", "Sec-Fetch-Dest: iframe\r\n")),
      get(l.port, "/signin/callback?access_token=T&userId=U"),
  };
  for (const auto& reply : replies) {
    EXPECT_NE(reply.find("\r\nContent-Security-Policy: default-src 'none'; style-src 'unsafe-inline'; "
                         "frame-ancestors 'none'\r\n"),
              std::string::npos)
        << reply;
    EXPECT_NE(reply.find("\r\nX-Frame-Options: DENY\r\n"), std::string::npos) << reply;
    EXPECT_NE(reply.find("\r\nX-Content-Type-Options: nosniff\r\n"), std::string::npos) << reply;
  }
}

// Both loopback addresses or none: a port held on either one fails the
// listener at once and leaves nothing listening on the other.
TEST(Listener, PortHeldOnEitherAddressFailsTheWhole) {
  for (const char* held : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(held);
    asio::io_context io;
    const auto addr = asio::ip::make_address(held);
    tcp::acceptor holder(io);
    holder.open(addr.is_v6() ? tcp::v6() : tcp::v4());
    if (addr.is_v6()) holder.set_option(asio::ip::v6_only(true));
    holder.bind({addr, 0});
    holder.listen();
    listenerOptions opts;
    opts.port = holder.local_endpoint().port();
    auto got = signInListener::open(opts);
    ASSERT_FALSE(got);
    const std::string where = addr.is_v6() ? "[::1]" : "127.0.0.1";
    EXPECT_EQ(got.error(), "giriş dönüş adresi açılamadı (port " + std::to_string(opts.port) +
                               " başka bir uygulamada olabilir): listen tcp " + where + ":" +
                               std::to_string(opts.port) + ": bind: Address already in use");
    EXPECT_TRUE(refused(opts.port, addr.is_v6() ? "127.0.0.1" : "::1"));
  }
}

// An address this computer does not have is skipped; the others serve.
TEST(Listener, AnAbsentAddressIsSkipped) {
  listenerOptions opts;
  opts.port = 0;
  opts.addresses = {"192.0.2.1", "127.0.0.1"};
  auto l = signInListener::open(opts);
  ASSERT_TRUE(l) << l.error();
  EXPECT_TRUE(isWaiting(get((*l)->port(), "/")));
  (*l)->stop();
  EXPECT_TRUE(refused((*l)->port()));
  (*l)->stop();  // harmless twice

  opts.addresses = {"192.0.2.1"};
  auto none = signInListener::open(opts);
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().starts_with("giriş dönüş adresi açılamadı (port 0 başka bir uygulamada olabilir): "
                                       "listen tcp 192.0.2.1:0: bind: "))
      << none.error();
}

TEST(Listener, FixedLoopbackPort4794) {
  auto ctx = context::withTimeout(60s);
  auto result = std::async(std::launch::async, [ctx] { return waitForSamsungAuth(*ctx); });
  std::string reply;
  for (int i = 0; i < 100 && reply.empty(); ++i) {
    try {
      reply = get(4794, "/signin/callback?access_token=P&userId=Q&inputEmailID=r%40s");
    } catch (const std::exception&) {
      std::this_thread::sleep_for(20ms);
    }
  }
  EXPECT_TRUE(isConfirmation(reply)) << reply;
  auto got = result.get();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->AccessToken, "P");
  EXPECT_TRUE(refused(4794));
  EXPECT_TRUE(refused(4794, "::1"));
}

}  // namespace
}  // namespace dorvel::oauth
