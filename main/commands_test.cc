// The command gate and the scan and connect commands, over a real server.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "main/test_http.h"

namespace dorvel::testing {
namespace {

nlohmann::json parse(const std::string& s) { return nlohmann::json::parse(s); }

TEST(Gate, RefusesAllButAPostWithTheTokenOnTheRightHost) {
  wizardServer w;
  eventStream s(w);
  ASSERT_TRUE(w.waitStreams(1));
  const std::string tok = w.a->token;
  std::string upper = tok;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string port = std::to_string(w.port);

  struct {
    const char* what;
    std::string method;
    std::map<std::string, std::string> headers;
  } refused[] = {
      {"GET", "GET", {{"X-Dorvel-Token", tok}}},
      {"OPTIONS", "OPTIONS", {{"X-Dorvel-Token", tok}}},
      {"lower-case post", "post", {{"X-Dorvel-Token", tok}}},
      {"no token", "POST", {}},
      {"empty token", "POST", {{"X-Dorvel-Token", ""}}},
      {"wrong token", "POST", {{"X-Dorvel-Token", "0000000000000000000000000000000"}}},
      {"token in capitals", "POST", {{"X-Dorvel-Token", upper}}},
      {"token with a tail", "POST", {{"X-Dorvel-Token", tok + "0"}}},
      {"foreign host", "POST", {{"X-Dorvel-Token", tok}, {"Host", "evil.example:" + port}}},
      {"other port", "POST", {{"X-Dorvel-Token", tok}, {"Host", "127.0.0.1:1"}}},
      {"host without port", "POST", {{"X-Dorvel-Token", tok}, {"Host", "127.0.0.1"}}},
      {"no host", "POST", {{"X-Dorvel-Token", tok}, {"Host", "-"}}},
  };
  for (const auto& c : refused) {
    auto r = w.request(c.method, "/api/scan", "{}", c.headers);
    EXPECT_EQ(r.status, 403) << c.what;
    EXPECT_EQ(r.body, "forbidden\n") << c.what;
    EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8") << c.what;
    EXPECT_EQ(r.header("x-content-type-options"), "nosniff") << c.what;
  }

  // Header name in any letter case, either accepted host name.
  auto ok = w.request("POST", "/api/scan", "", {{"x-dorvel-token", tok}, {"Host", "localhost:" + port}});
  EXPECT_EQ(ok.status, 204);
  EXPECT_EQ(ok.body, "");
  // Only the accepted command ran.
  EXPECT_EQ(s.waitEvents(1), std::vector<std::string>{R"({"event":"scanResult","payload":{"localIp":"","tvs":[]}})"});
  auto connect = w.command("/api/connect", R"({"ip":"127.0.0.77"})");
  EXPECT_EQ(connect.status, 204);
  auto events = s.waitEvents(2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(parse(events[1])["event"], "tvConnected");
}

TEST(Gate, PageAndStreamAlsoCheckTheHost) {
  wizardServer w;
  EXPECT_EQ(w.request("GET", "/", "", {{"Host", "attacker.example"}}).status, 403);
  EXPECT_EQ(w.request("GET", "/api/events", "", {{"Host", "attacker.example:" + std::to_string(w.port)}}).body,
            "forbidden\n");
  EXPECT_EQ(w.request("GET", "/", "", {{"Host", "localhost:" + std::to_string(w.port)}}).status, 200);
}

TEST(Connect, BodyDecodingAndTrimming) {
  wizardServer w;
  eventStream s(w);
  ASSERT_TRUE(w.waitStreams(1));
  struct {
    const char* what;
    std::string body;
    std::string ip;  // the address the command ran with
  } cases[] = {
      {"blanks around the address", "{\"ip\":\" \\t127.0.0.77 \\n\"}", "127.0.0.77"},
      {"empty object", "{}", ""},
      {"no body", "", ""},
      {"not JSON", "ip=127.0.0.77", ""},
      {"not an object", R"(["127.0.0.77"])", ""},
      {"number instead of text", R"({"ip":5})", ""},
      {"other members ignored", R"({"x":1,"ip":"127.0.0.77","y":{"z":2}})", "127.0.0.77"},
      {"text after the value", R"({"ip":"127.0.0.77"} trailing)", "127.0.0.77"},
      {"number beyond double range in another member", R"({"ip":"127.0.0.77","n":1e400})", "127.0.0.77"},
      {"invalid UTF-8 in another member", "{\"ip\":\"127.0.0.77\",\"x\":\"\xff\"}", "127.0.0.77"},
      {"only a no-break space", "{\"ip\":\"\u00a0\"}", ""},
      {"cut off at 4096 bytes", R"({"ip":"127.0.0.77","pad":")" + std::string(5000, 'x') + "\"}", ""},
  };
  std::size_t n = 0;
  for (const auto& c : cases) {
    auto r = w.command("/api/connect", c.body);
    EXPECT_EQ(r.status, 204) << c.what;
    // One at a time, so each event belongs to its case.
    auto events = s.waitEvents(++n);
    ASSERT_EQ(events.size(), n) << c.what;
    auto e = parse(events.back());
    EXPECT_EQ(e["event"], "tvConnected") << c.what;
    EXPECT_EQ(e["payload"]["ip"], c.ip) << c.what;
    // Nothing answers SDB on these addresses: every case reports the failure.
    EXPECT_EQ(e["payload"]["ok"], false) << c.what;
    ASSERT_TRUE(e["payload"]["error"].is_string()) << c.what;
    const std::string error = e["payload"]["error"];
    if (c.ip.empty()) {
      EXPECT_NE(error, "") << c.what;
    } else {
      EXPECT_EQ(error, "dial tcp " + c.ip + ":26101: connect: Connection refused") << c.what;
    }
  }
}

TEST(Scan, EmptyHostAddressGivesAnEmptyListNotNull) {
  wizardServer w;
  eventStream s(w);
  ASSERT_TRUE(w.waitStreams(1));
  EXPECT_EQ(w.command("/api/scan", "").status, 204);
  EXPECT_EQ(s.waitEvents(1), std::vector<std::string>{R"({"event":"scanResult","payload":{"localIp":"","tvs":[]}})"});
}

}  // namespace
}  // namespace dorvel::testing
