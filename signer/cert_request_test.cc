#include "signer/cert_request.h"

#include <gtest/gtest.h>

#include "signer/https_server_test.h"
#include "signer/test_util.h"

namespace dorvel::signer {
namespace {

using namespace testing;
using namespace std::chrono_literals;

const std::string signInMessage =
    "Samsung girişiniz doğrulanamadı. Tekrar deneyip Samsung hesabınızla yeniden giriş yapın.";
const std::string csrPem = "-----BEGIN CERTIFICATE REQUEST-----\nMIIB\n-----END CERTIFICATE REQUEST-----\n";
const std::string certPem = "-----BEGIN CERTIFICATE-----\nMIIC\n-----END CERTIFICATE-----\n";

// The whole form for token T and user U, spelled out.
const std::string expectedBody =
    "--*****\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Disposition: form-data; name=access_token\r\n\r\n"
    "T\r\n"
    "--*****\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Disposition: form-data; name=user_id\r\n\r\n"
    "U\r\n"
    "--*****\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Disposition: form-data; name=privilege_level\r\n\r\n"
    "Public\r\n"
    "--*****\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Disposition: form-data; name=developer_type\r\n\r\n"
    "Individual\r\n"
    "--*****\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Disposition: form-data; name=platform\r\n\r\n"
    "VD\r\n"
    "--*****\r\nContent-Disposition: form-data; name=csr; filename=distributor.csr; "
    "filename*=utf-8''distributor.csr\r\n\r\n"
    "-----BEGIN CERTIFICATE REQUEST-----\nMIIB\n-----END CERTIFICATE REQUEST-----\n"
    "\r\n--*****--\r\n";

TEST(CertRequestBody, IsTheFormByteForByte) {
  EXPECT_EQ(certRequestBody("T", "U", csrPem), expectedBody);
  EXPECT_STREQ(certRequestContentType, "multipart/form-data; boundary=\"*****\"");
}

class FetchDistributorCert : public ::testing::Test {
 protected:
  std::unique_ptr<httpsTestServer> serve(httpsTestServer::handler h, const std::string& name = "localhost") {
    return std::make_unique<httpsTestServer>((pkiDir() / (name + ".crt")).string(),
                                             (pkiDir() / (name + ".key")).string(), std::move(h));
  }
  std::expected<std::string, std::string> fetch(const httpsTestServer& server, std::chrono::milliseconds timeout = 20s,
                                                const std::string& token = "T", const std::string& user = "U") {
    certService s{server.url(), (pkiDir() / "https-ca.crt").string(), timeout};
    return fetchDistributorCertFrom(s, token, user, csrPem);
  }
};

TEST_F(FetchDistributorCert, PostsTheFormWithItsHeaders) {
  auto server = serve([](const httpRequest&) { return httpResponse{200, certPem, {}, false}; });
  auto got = fetch(*server);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, certPem);
  auto reqs = server->requests();
  ASSERT_EQ(reqs.size(), 1u);
  const httpRequest& r = reqs[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/apis/v3/distributors");
  EXPECT_EQ(r.headers.at("content-type"), "multipart/form-data; boundary=\"*****\"");
  EXPECT_EQ(r.headers.at("content-length"), std::to_string(expectedBody.size()));
  EXPECT_EQ(r.headers.count("transfer-encoding"), 0u);
  EXPECT_EQ(r.headers.at("host"), "127.0.0.1:" + std::to_string(server->port()));
  EXPECT_EQ(r.body, expectedBody);
}

TEST_F(FetchDistributorCert, JudgesTheAnswer) {
  struct {
    int status;
    std::string body;
    std::expected<std::string, std::string> result;
  } cases[] = {
      {200, certPem, certPem},
      // Success is the answer's first certificate alone: text before or
      // after it, and a CA certificate after it, are not part of it.
      {201, "  junk\n" + certPem + "\n\n", certPem},
      {200, certPem + "-----BEGIN CERTIFICATE-----\nQ0FD\n-----END CERTIFICATE-----\n", certPem},
      {299, "BEGIN CERTIFICATE", std::unexpected(std::string("Samsung sertifika sunucusu hatası (HTTP 299): BEGIN CERTIFICATE"))},
      {200, "-----BEGIN CERTIFICATE-----\nMIIC\n",
       std::unexpected(std::string("Samsung sertifika sunucusu hatası (HTTP 200): -----BEGIN CERTIFICATE-----\nMIIC\n"))},
      {200, R"({"code":0,"message":"ok"})",
       std::unexpected("Samsung sertifika sunucusu hatası (HTTP 200): {\"code\":0,\"message\":\"ok\"}")},
      {401, R"({"code":301,"message":"Either userid or accesstoken is incorrect"})", std::unexpected(signInMessage)},
      {401, certPem, std::unexpected(signInMessage)},
      {500, "", std::unexpected(std::string("Samsung sertifika sunucusu hatası (HTTP 500): "))},
      {404, certPem, std::unexpected("Samsung sertifika sunucusu hatası (HTTP 404): " + certPem)},
      {403, "yasak", std::unexpected(std::string("Samsung sertifika sunucusu hatası (HTTP 403): yasak"))},
  };
  for (const auto& c : cases) {
    auto server = serve([&](const httpRequest&) { return httpResponse{c.status, c.body, {}, false}; });
    EXPECT_EQ(fetch(*server), c.result) << c.status << " " << c.body;
  }
}

TEST_F(FetchDistributorCert, FollowsRedirects) {
  auto server = serve([](const httpRequest& r) {
    if (r.target == "/apis/v3/distributors") return httpResponse{307, "", {{"Location", "/v3/moved"}}, false};
    return httpResponse{201, certPem, {}, false};
  });
  auto got = fetch(*server);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, certPem);
  auto reqs = server->requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].target, "/v3/moved");
  EXPECT_EQ(reqs[1].method, "POST");  // 307 keeps the method and the body
  EXPECT_EQ(reqs[1].body, expectedBody);
}

// The form carries the access token: a redirect to plain HTTP is not taken.
TEST_F(FetchDistributorCert, RefusesARedirectToPlainHTTP) {
  int port = 0;
  auto server = serve([&](const httpRequest&) {
    return httpResponse{307, "", {{"Location", "http://127.0.0.1:" + std::to_string(port) + "/x"}}, false};
  });
  port = server->port();
  auto got = fetch(*server);
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().find("POST https://127.0.0.1:"), std::string::npos) << got.error();
  EXPECT_NE(got.error().find("not supported"), std::string::npos) << got.error();
  EXPECT_EQ(server->connections(), 1);
}

TEST_F(FetchDistributorCert, AServiceThatNeverAnswersTimesOut) {
  auto server = serve([](const httpRequest&) { return httpResponse{200, "", {}, true}; });
  auto start = std::chrono::steady_clock::now();
  auto got = fetch(*server, 1s);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().find("timed out"), std::string::npos) << got.error();
  EXPECT_LT(took, 15s);
  EXPECT_EQ(server->requests().size(), 1u);
}

TEST_F(FetchDistributorCert, RefusesAnUntrustedServerCertificate) {
  auto server = serve([](const httpRequest&) { return httpResponse{200, certPem, {}, false}; }, "untrusted-localhost");
  auto got = fetch(*server);
  ASSERT_FALSE(got);
  // Said as such, so that the page can tell it from a service that is down.
  EXPECT_TRUE(got.error().starts_with("Samsung sertifika sunucusunun güvenlik sertifikasına bu bilgisayar güvenmiyor; "))
      << got.error();
  EXPECT_NE(got.error().find("; bağlantıya araya giren bir program ya da ağ karışıyor olabilir: POST https://127.0.0.1:"),
            std::string::npos)
      << got.error();
  EXPECT_NE(got.error().find("SSL certificate problem"), std::string::npos) << got.error();
  EXPECT_TRUE(server->requests().empty());
}

TEST_F(FetchDistributorCert, NoServiceListening) {
  int port;
  {
    auto server = serve([](const httpRequest&) { return httpResponse{}; });
    port = server->port();
  }
  certService s{"https://127.0.0.1:" + std::to_string(port), (pkiDir() / "https-ca.crt").string(), 5s};
  auto got = fetchDistributorCertFrom(s, "T", "U", csrPem);
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().find("POST https://127.0.0.1:"), std::string::npos) << got.error();
}

// A service that keeps the connection busy forever is cut off by the
// timeout, even when what it sent so far looks like a certificate.
TEST_F(FetchDistributorCert, AnAnswerDrippedPastTheTimeoutIsATimeout) {
  auto server = serve([](const httpRequest&) {
    httpResponse r{200, certPem, {}, false};
    r.drip = 40ms;
    return r;
  });
  auto got = fetch(*server, 2s);  // about 50 bytes: "BEGIN CERTIFICATE" has arrived
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().find("timed out"), std::string::npos) << got.error();
  EXPECT_EQ(got.error().find("BEGIN"), std::string::npos) << got.error();
}

// What arrived of a cut-off answer is judged, but a cut-off certificate is
// never taken for one.
TEST_F(FetchDistributorCert, JudgesACutOffAnswerButNeverAsACertificate) {
  struct {
    int status;
    std::string body;
    std::string error;  // expected error, or its start when ending in "…"
  } cases[] = {
      {200, certPem, "POST https://127.0.0.1:…"},
      {201, certPem, "POST https://127.0.0.1:…"},
      {500, "oops", "Samsung sertifika sunucusu hatası (HTTP 500): oops"},
      {401, "", signInMessage},
  };
  for (const auto& c : cases) {
    auto server = serve([&](const httpRequest&) {
      httpResponse r{c.status, c.body, {}, false};
      r.cutShort = true;
      return r;
    });
    auto got = fetch(*server);
    ASSERT_FALSE(got) << c.status;
    if (c.error.ends_with("…")) {
      EXPECT_TRUE(got.error().starts_with(c.error.substr(0, c.error.size() - 3))) << got.error();
    } else {
      EXPECT_EQ(got.error(), c.error);
    }
  }
}

// An answer is read up to 1 MiB; beyond that the service is refused without
// reading on, whatever it declared.
TEST_F(FetchDistributorCert, AnAnswerOver1MiBIsRefused) {
  const std::string tooLong = "yanıt çok uzun (1 MiB sınırı aşıldı)";
  struct {
    int status;
    std::size_t size;
    std::string error;  // empty: success, the certificate read from the whole answer
  } cases[] = {
      {200, 1 << 20, ""},
      {200, (1 << 20) + 1, "Samsung sertifika sunucusu hatası (HTTP 200): " + tooLong},
      {200, 64 << 20, "Samsung sertifika sunucusu hatası (HTTP 200): " + tooLong},
      {500, 64 << 20, "Samsung sertifika sunucusu hatası (HTTP 500): " + tooLong},
      {401, 64 << 20, signInMessage},
  };
  for (const auto& c : cases) {
    auto server = serve([&](const httpRequest&) {
      httpResponse r{c.status, certPem, {}, false};
      r.padTo = c.size;
      return r;
    });
    auto got = fetch(*server);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, certPem);  // the padding after it is not part of it
    } else {
      ASSERT_FALSE(got) << c.size;
      EXPECT_EQ(got.error(), c.error) << c.size;
      // The client stopped reading long before the end.
      if (c.size >= 64 << 20) {
        EXPECT_LT(server->padded(), std::size_t{32} << 20);
      }
    }
  }
}

TEST_F(FetchDistributorCert, StopsARedirectLoop) {
  for (int status : {301, 302, 303, 307, 308}) {
    auto server = serve([&](const httpRequest& r) {
      return httpResponse{status, "", {{"Location", r.target == "/a" ? "/b" : "/a"}}, false};
    });
    auto got = fetch(*server);
    ASSERT_FALSE(got) << status;
    EXPECT_NE(got.error().find("POST https://127.0.0.1:"), std::string::npos) << got.error();
    EXPECT_NE(got.error().find("redirects"), std::string::npos) << got.error();
    EXPECT_EQ(server->connections(), 11) << status;  // the request and ten redirects
  }
}

TEST_F(FetchDistributorCert, ARedirectWithoutAPlaceToGoIsTheAnswer) {
  auto server = serve([](const httpRequest&) { return httpResponse{302, "moved", {}, false}; });
  EXPECT_EQ(fetch(*server), std::unexpected(std::string("Samsung sertifika sunucusu hatası (HTTP 302): moved")));
  EXPECT_EQ(server->connections(), 1);
}

// A line break in a credential could open a form part of its own; such a
// value is refused before anything is sent.
TEST_F(FetchDistributorCert, RefusesLineBreaksInCredentials) {
  auto server = serve([](const httpRequest&) { return httpResponse{200, certPem, {}, false}; });
  const std::string injected = "T\r\n--*****\r\nContent-Disposition: form-data; name=privilege_level\r\n\r\nPartner";
  struct {
    std::string token, user;
  } cases[] = {{injected, "U"}, {"T", "U\nx"}, {"T\r", "U"}};
  for (const auto& c : cases) {
    auto got = fetch(*server, 20s, c.token, c.user);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(),
              "Samsung girişinden gelen bilgiler geçersiz (satır sonu içeriyor). Tekrar deneyip Samsung hesabınızla "
              "yeniden giriş yapın.");
  }
  EXPECT_EQ(server->connections(), 0);
}

}  // namespace
}  // namespace dorvel::signer
