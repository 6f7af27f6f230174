// samsungsim: the Samsung account sign-in page and the distributor
// certificate service over HTTPS, for tests on loopback or inside a test
// network namespace.
//
//   samsungsim --listen ADDR:PORT --ca-cert VDCA.crt --ca-key VDCA.key
//              [--tls-cert CRT --tls-key KEY | --tls-ca-cert CRT --tls-ca-key KEY [--host NAME]...]
//              [--token T] [--user-id U] [--email E]
//              [--signin ok|no-email|wrong-token|never]
//              [--distributors ok|401|403|429|500|slow|json200] [--slow SECONDS]
//              [--issue ok|other-ca|same-name-ca|other-key|with-ca|text-before|other-duid]
//
// --ca-* is the CA that issues distributor certificates. The TLS server
// certificate is either given, or minted at start by --tls-ca-* (by the
// distributor CA when neither is given) for the --host names (default: the
// two Samsung hosts, localhost and 127.0.0.1). Port 0 picks a free port.
// Once listening it prints "listening on ADDR:PORT" on standard output.
// Settings can be changed later with GET/POST /sim/config?name=value.
#include <openssl/ssl.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <cstdio>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "dorvel/settings.h"
#include "pki.h"
#include "routes.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

int usage(const std::string& why) {
  std::cerr << "samsungsim: " << why << "\n";
  return 2;
}

void serve(tcp::socket socket, asio::ssl::context& tls, samsungsim::services& svc) {
  beast::error_code ec;
  beast::ssl_stream<tcp::socket> stream(std::move(socket), tls);
  stream.handshake(asio::ssl::stream_base::server, ec);
  if (ec) return;
  beast::flat_buffer buffer;
  for (;;) {
    samsungsim::http::request_parser<samsungsim::http::string_body> parser;
    parser.body_limit(4 * 1024 * 1024);
    samsungsim::http::read(stream, buffer, parser, ec);
    if (ec) break;
    const auto& req = parser.get();
    auto res = svc.handle(req);
    std::string_view target = req.target();
    std::fprintf(stderr, "samsungsim: %s %.*s -> %u\n", std::string(req.method_string()).c_str(),
                 static_cast<int>(target.find('?') == std::string_view::npos ? target.size() : target.find('?')),
                 target.data(), res.result_int());
    samsungsim::http::write(stream, res, ec);
    if (ec || !res.keep_alive()) break;
  }
  stream.shutdown(ec);
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> opt;
  std::vector<std::string> hosts;
  std::map<std::string, std::string> sim;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (!a.starts_with("--") || i + 1 >= argc) return usage("bad argument " + a);
    std::string v = argv[++i];
    a = a.substr(2);
    if (a == "host") {
      hosts.push_back(v);
    } else if (a == "token" || a == "email" || a == "signin" || a == "distributors" || a == "slow" ||
               a == "issue") {
      sim[a] = v;
    } else if (a == "user-id") {
      sim["userId"] = v;
    } else if (a == "listen" || a == "ca-cert" || a == "ca-key" || a == "tls-cert" || a == "tls-key" ||
               a == "tls-ca-cert" || a == "tls-ca-key") {
      opt[a] = v;
    } else {
      return usage("unknown option --" + a);
    }
  }
  if (!opt.count("listen") || !opt.count("ca-cert") || !opt.count("ca-key")) {
    return usage("--listen, --ca-cert and --ca-key are required");
  }
  if (hosts.empty()) {
    hosts = {dorvel::settings::accountHost, dorvel::settings::certHost, "localhost", "127.0.0.1"};
  }

  auto ca = samsungsim::loadIssuer(opt["ca-cert"], opt["ca-key"]);
  if (!ca) return usage(ca.error());

  asio::ssl::context tls(asio::ssl::context::tls_server);
  SSL_CTX* raw = tls.native_handle();
  if (opt.count("tls-cert")) {
    auto chain = samsungsim::loadChain(opt["tls-cert"]);
    if (!chain) return usage(chain.error());
    auto key = samsungsim::loadKey(opt["tls-key"]);
    if (!key) return usage(key.error());
    if (SSL_CTX_use_certificate(raw, chain->front().get()) != 1 || SSL_CTX_use_PrivateKey(raw, key->get()) != 1) {
      return usage("TLS certificate: " + samsungsim::sslError());
    }
    for (std::size_t i = 1; i < chain->size(); ++i) SSL_CTX_add1_chain_cert(raw, (*chain)[i].get());
  } else {
    std::expected<samsungsim::issuer, std::string> tlsCA = std::unexpected(std::string());
    if (opt.count("tls-ca-cert")) {
      tlsCA = samsungsim::loadIssuer(opt["tls-ca-cert"], opt["tls-ca-key"]);
    } else {
      tlsCA = samsungsim::loadIssuer(opt["ca-cert"], opt["ca-key"]);
    }
    if (!tlsCA) return usage(tlsCA.error());
    auto server = samsungsim::mintServerCert(*tlsCA, hosts);
    if (!server) return usage(server.error());
    if (SSL_CTX_use_certificate(raw, server->cert.get()) != 1 ||
        SSL_CTX_use_PrivateKey(raw, server->key.get()) != 1) {
      return usage("TLS certificate: " + samsungsim::sslError());
    }
  }

  samsungsim::services svc(std::move(*ca));
  std::string why;
  if (!svc.configure(sim, why)) return usage(why);

  std::string listen = opt["listen"];
  auto colon = listen.rfind(':');
  if (colon == std::string::npos) return usage("--listen wants ADDR:PORT");
  asio::io_context io;
  tcp::acceptor acceptor(io);
  try {
    tcp::endpoint ep(asio::ip::make_address(listen.substr(0, colon)),
                     static_cast<unsigned short>(std::stoi(listen.substr(colon + 1))));
    acceptor.open(ep.protocol());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(ep);
    acceptor.listen();
  } catch (const std::exception& e) {
    return usage("cannot listen on " + listen + ": " + e.what());
  }
  auto local = acceptor.local_endpoint();
  std::cout << "listening on " << local.address().to_string() << ":" << local.port() << std::endl;

  for (;;) {
    beast::error_code ec;
    tcp::socket socket(io);
    acceptor.accept(socket, ec);
    if (ec) continue;
    std::thread(serve, std::move(socket), std::ref(tls), std::ref(svc)).detach();
  }
}
