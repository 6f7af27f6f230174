// The web bridge's hot paths: encoding an event, fanning it out to open
// streams, and serving the rewritten page over loopback.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "main/app.h"
#include "main/wizard.h"

namespace {

using namespace dorvel;
namespace asio = boost::asio;
namespace http = boost::beast::http;

// Every emit writes a log line to standard error; keep it off the terminal.
void quietStderr() {
  static bool done = [] {
    int fd = ::open("/dev/null", O_WRONLY);
    ::dup2(fd, 2);
    return true;
  }();
  (void)done;
}

void BM_JsonEvent(benchmark::State& state) {
  std::vector<sdb::discoveredTV> tvs(static_cast<std::size_t>(state.range(0)),
                                     {"192.168.1.20", "device::Samsung <UE55>", "DUID-ABCDEFGHIJKLMNOP"});
  event e{"scanResult", std::make_shared<const payload>(payload{{"localIp", "192.168.1.5"}, {"tvs", tvs}})};
  for (auto _ : state) benchmark::DoNotOptimize(jsonEvent(e));
}
BENCHMARK(BM_JsonEvent)->Arg(0)->Arg(4)->Arg(32);

void BM_EmitToStreams(benchmark::State& state) {
  quietStderr();
  app a("t", "");
  std::vector<std::shared_ptr<eventQueue>> qs;
  for (int i = 0; i < state.range(0); ++i) {
    qs.push_back(std::make_shared<eventQueue>());
    a.clients.insert(qs.back());
  }
  for (auto _ : state) {
    a.progress("push", 60, "Paket TV'ye gönderiliyor");
    for (auto& q : qs) q->take(std::chrono::milliseconds(0));
  }
}
BENCHMARK(BM_EmitToStreams)->Arg(1)->Arg(4)->Arg(16);

void BM_ServePage(benchmark::State& state) {
  auto srv = net::httpServer::listen("127.0.0.1", 0);
  app a("0123456789abcdef0123456789abcdef", "192.168.1.5");
  (*srv)->serve(wizardRoutes(a, (*srv)->port()));
  asio::io_context ioc;
  asio::ip::tcp::socket sock(ioc);
  sock.connect({asio::ip::make_address("127.0.0.1"), (*srv)->port()});
  const std::string req = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string((*srv)->port()) + "\r\n\r\n";
  boost::beast::flat_buffer buf;
  std::size_t bytes = 0;
  for (auto _ : state) {
    asio::write(sock, asio::buffer(req));
    http::response<http::string_body> res;
    http::read(sock, buf, res);
    bytes += res.body().size();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_ServePage)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
