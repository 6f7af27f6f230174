// Reading a TV's info answer, and asking the info endpoints of TVs that do
// not answer on SDB: against simulated TVs on 127.0.0.x inside a network
// namespace of the test's own.
#include "sdb/tvinfo.h"

#include <gtest/gtest.h>

#include "sdb/discovery.h"
#include "sdb/probe.h"
#include "sdb/test_support.h"

namespace dorvel::sdb {
namespace {

std::string answer(const std::string& body, const std::string& headers = "") {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\n" + headers +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

const std::string device =
    R"({"device":{"developerIP":"192.168.1.10","developerMode":"1","duid":"uuid:1234","id":"uuid:1234",)"
    R"("ip":"192.168.1.23","modelName":"UE55TU8000","name":"[TV] Salon","type":"Samsung SmartTV"},)"
    R"("name":"[TV] Top","type":"Samsung SmartTV","version":"2.0.25"})";

TEST(TVInfo, ReadsTheAnswerTolerantly) {
  const struct {
    const char* what;
    std::string answer;
    bool complete;
    bool found;
    std::string name, model;
    bool devMode;
    std::string devIP;
  } cases[] = {
      {"a TV's answer", answer(device), false, true, "[TV] Salon", "UE55TU8000", true, "192.168.1.10"},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n" + device.substr(0, 16) + "\r\n0\r\n\r\n",
       false, false, "", "", false, ""},  // the body is cut: no JSON
      {"chunked, whole", [] {
         char size[16];
         snprintf(size, sizeof size, "%zx", device.size() - 10);
         return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(size) + "\r\n" +
                device.substr(0, device.size() - 10) + "\r\na\r\n" + device.substr(device.size() - 10) + "\r\n0\r\n\r\n";
       }(), false, true, "[TV] Salon", "UE55TU8000", true, "192.168.1.10"},
      {"framed by the end of the stream", "HTTP/1.1 200 OK\r\n\r\n" + device, true, true, "[TV] Salon", "UE55TU8000",
       true, "192.168.1.10"},
      {"framed by the end, not ended yet", "HTTP/1.1 200 OK\r\n\r\n" + device, false, false, "", "", false, ""},
      {"length not all there", answer(device).substr(0, answer(device).size() - 1), true, false, "", "", false, ""},
      {"raw control characters in strings",
       answer(R"({"device":{"developerMode":"0","developerIP":"0.0.0.0","modelName":"QE55)" "\x01"
              R"(Q80","name":"[TV])" "\t" "Salon" "\x1f\n" R"("}})"),
       false, true, "[TV] Salon", "QE55 Q80", false, "0.0.0.0"},
      {"bytes that are not UTF-8", answer("{\"device\":{\"name\":\"TV \xff\"}}"), false, true, "TV \xef\xbf\xbd", "",
       false, ""},
      {"Turkish letters as they are", answer(R"({"device":{"name":"[TV] Çalışma Odası"}})"), false, true,
       "[TV] Çalışma Odası", "", false, ""},
      {"name from the top level", answer(R"({"device":{"modelName":"M"},"name":"[TV] Top"})"), false, true,
       "[TV] Top", "M", false, ""},
      {"developerMode as a number", answer(R"({"device":{"developerMode":1}})"), false, true, "", "", false, ""},
      {"developerMode true", answer(R"({"device":{"developerMode":"true"}})"), false, true, "", "", false, ""},
      {"no device object", answer(R"({"name":"[TV] Top"})"), false, false, "", "", false, ""},
      {"device not an object", answer(R"({"device":"x"})"), false, false, "", "", false, ""},
      {"not an object", answer(R"(["device"])"), false, false, "", "", false, ""},
      {"cut off", answer(device.substr(0, device.size() / 2)), false, false, "", "", false, ""},
      {"not JSON", answer("<html>TV</html>"), false, false, "", "", false, ""},
      {"nested too deep", answer(R"({"device":{"name":"x","a":)" + std::string(40, '[') + std::string(40, ']') + "}}"),
       false, false, "", "", false, ""},
      {"status 404", "HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\n{}", true, false, "", "", false, ""},
      {"no status line", device, true, false, "", "", false, ""},
      {"empty", "", true, false, "", "", false, ""},
  };
  for (const auto& c : cases) {
    auto got = parseInfoAnswer(c.answer, "192.168.1.23", c.complete);
    ASSERT_EQ(got.has_value(), c.found) << c.what;
    if (!got) continue;
    EXPECT_EQ(got->IP, "192.168.1.23") << c.what;
    EXPECT_EQ(got->Name, c.name) << c.what;
    EXPECT_EQ(got->Model, c.model) << c.what;
    EXPECT_EQ(got->DeveloperMode, c.devMode) << c.what;
    EXPECT_EQ(got->DeveloperIP, c.devIP) << c.what;
  }
}

TEST(TVInfo, TheRequest) {
  EXPECT_EQ(infoRequest("192.168.1.23", 8001),
            "GET /api/v2/ HTTP/1.1\r\nHost: 192.168.1.23:8001\r\nAccept: application/json\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(infoRequest("fe80::1", 8001).substr(0, 40), "GET /api/v2/ HTTP/1.1\r\nHost: [fe80::1]:8");
}

const std::string sdbAt = ":" + std::to_string(sdbPort);
const std::string infoAt = ":" + std::to_string(infoPort);

// A TV on 127.0.0.<n> that answers only on its info endpoint.
std::unique_ptr<tvsim::process> infoOnly(int n, std::vector<std::string> args) {
  std::vector<std::string> all = {"--no-sdb", "--info", "127.0.0." + std::to_string(n) + infoAt};
  all.insert(all.end(), args.begin(), args.end());
  return std::make_unique<tvsim::process>(all, "-");
}

TEST(ScanWithoutSDB, EachTVThatAnswersOnItsInfoEndpointIsReported) {
  std::string why = test::inPrivateNetwork([] {
    auto off = infoOnly(20, {"--dev-mode", "0", "--tv-name", "[TV] Salon", "--model", "UE55TU8000"});
    auto otherHost = infoOnly(30, {"--dev-ip", "192.168.1.50", "--tv-name", "[TV] Mutfak"});
    auto rightHost = infoOnly(40, {"--dev-ip", "127.0.0.1", "--tv-name", "[TV] Yatak Odası"});
    auto malformed = infoOnly(50, {"--info-fault", "malformed"});
    auto endless = infoOnly(60, {"--info-fault", "endless"});
    auto flood = infoOnly(70, {"--info-fault", "flood"});
    auto stall = infoOnly(80, {"--info-fault", "stall"});
    auto noDevice = infoOnly(90, {"--info-fault", "no-device"});
    auto controls = infoOnly(200, {"--tv-name", "[TV]\\x01Oturma\\tOdası\\x1f", "--dev-mode", "0"});

    // The answers' limit scaled down so that the endless ones end soon.
    sdbLimits limits;
    infoLimits info;
    info.answerWithin = std::chrono::milliseconds(600);
    auto out = askTVs(sweepCandidates("127.0.0.1"), infoPort, limits.sweep, info);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].IP, "127.0.0.20");
    EXPECT_EQ(out[0].Name, "[TV] Salon");
    EXPECT_EQ(out[0].Model, "UE55TU8000");
    EXPECT_FALSE(out[0].DeveloperMode);
    EXPECT_EQ(out[0].DeveloperIP, "0.0.0.0");
    EXPECT_EQ(out[1].IP, "127.0.0.30");
    EXPECT_TRUE(out[1].DeveloperMode);
    EXPECT_EQ(out[1].DeveloperIP, "192.168.1.50");
    EXPECT_EQ(out[2].IP, "127.0.0.40");
    EXPECT_EQ(out[2].Name, "[TV] Yatak Odası");
    EXPECT_TRUE(out[2].DeveloperMode);
    EXPECT_EQ(out[2].DeveloperIP, "127.0.0.1");
    EXPECT_EQ(out[3].IP, "127.0.0.200");  // address order, not text order
    EXPECT_EQ(out[3].Name, "[TV] Oturma Odası");

    // Each was asked once; the endless answers were given up (the TV sees
    // the host go away), and nothing else was asked of them.
    for (auto* tv : {&off, &otherHost, &rightHost, &malformed, &endless, &flood, &stall, &noDevice, &controls}) {
      EXPECT_EQ((*tv)->lines(" INFO GET /api/v2/ HTTP/1.1").size(), 1u);
      EXPECT_EQ((*tv)->lines(" INFO ").size(), 1u);
    }
    EXPECT_TRUE(endless->waitFor(" INFO-ENDLESS "));
    EXPECT_TRUE(flood->waitFor(" INFO-ENDLESS "));
    EXPECT_TRUE(stall->waitFor(" INFO-CLOSED"));
  });
  DORVEL_NEEDS_NAMESPACE(why);
}

TEST(ScanWithoutSDB, TheSearchAsksOnlyWhenNoTVAnswersOnSDB) {
  std::string why = test::inPrivateNetwork([] {
    auto off = infoOnly(20, {"--dev-mode", "0", "--tv-name", "[TV] Salon"});
    {
      // Nobody on SDB: the info endpoints are asked.
      scanOutcome out = scanSubnetChecked("127.0.0.1");
      EXPECT_TRUE(out.tvs.empty());
      EXPECT_FALSE(out.localNetworkBlocked);
      ASSERT_EQ(out.tvsWithoutSDB.size(), 1u);
      EXPECT_EQ(out.tvsWithoutSDB[0].Name, "[TV] Salon");
      EXPECT_EQ(off->lines(" INFO GET ").size(), 1u);
    }
    {
      // A TV on SDB: found as ever, and no info endpoint is asked.
      tvsim::process tv({"--banner", "device::Salon", "--duid", "1.0#SALON", "--info", "127.0.0.30" + infoAt},
                        "127.0.0.30" + sdbAt);
      scanOutcome out = scanSubnetChecked("127.0.0.1");
      ASSERT_EQ(out.tvs.size(), 1u);
      EXPECT_EQ(out.tvs[0].DUID, "1.0#SALON");
      EXPECT_TRUE(out.tvsWithoutSDB.empty());
      EXPECT_EQ(off->lines(" INFO GET ").size(), 1u) << "asked again";
      EXPECT_TRUE(tv.lines(" INFO").empty());
      EXPECT_EQ(test::received(tv, "CNXN").size(), 1u);
      EXPECT_EQ(test::notes(tv, "OPEN"), std::vector<std::string>{"1 shell:0 getduid"});
    }
  });
  DORVEL_NEEDS_NAMESPACE(why);
}

TEST(ScanWithoutSDB, ATypedAddressIsAskedOnce) {
  std::string why = test::inPrivateNetwork([] {
    auto other = infoOnly(30, {"--dev-ip", "10.0.0.5", "--tv-name", "[TV] Mutfak"});
    auto got = askTV("127.0.0.30");
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->IP, "127.0.0.30");
    EXPECT_EQ(got->DeveloperIP, "10.0.0.5");
    EXPECT_EQ(other->lines(" INFO GET ").size(), 1u);
    EXPECT_FALSE(askTV("127.0.0.31").has_value());  // refused
    EXPECT_FALSE(askTV("").has_value());            // this computer is no TV
    EXPECT_FALSE(askTV("tv.example").has_value());  // names are never looked up
  });
  DORVEL_NEEDS_NAMESPACE(why);
}

}  // namespace
}  // namespace dorvel::sdb
