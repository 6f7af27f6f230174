// Reading a TV's answer on its info endpoint, as TVs and other devices send
// it.
#include "tvinfo/info.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace dorvel::tvinfo {
namespace {

std::string answer(const std::string& body, const std::string& headers = "") {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\n" + headers +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A TV's answer whose device object holds `members` (JSON text, with a
// trailing comma) besides its type.
std::string tv(const std::string& members, const std::string& top = "") {
  return answer(R"({"device":{)" + members + R"("type":"Samsung SmartTV"})" + top + "}");
}

const std::string device =
    R"({"device":{"developerIP":"192.168.1.10","developerMode":"1","duid":"uuid:1234","id":"uuid:1234",)"
    R"("ip":"192.168.1.23","modelName":"UE55TU8000","name":"[TV] Salon","type":"Samsung SmartTV"},)"
    R"("name":"[TV] Top","type":"Samsung SmartTV","version":"2.0.25"})";

constexpr std::optional<bool> on = true, off = false, unknown = std::nullopt;

TEST(TVInfo, ReadsTheAnswerTolerantly) {
  const struct {
    const char* what;
    std::string answer;
    bool complete;
    bool found;
    std::string name, model;
    std::optional<bool> devMode;
    std::string devIP;
  } cases[] = {
      {"a TV's answer", answer(device), false, true, "[TV] Salon", "UE55TU8000", on, "192.168.1.10"},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n" + device.substr(0, 16) + "\r\n0\r\n\r\n",
       false, false, "", "", unknown, ""},  // the body is cut: no JSON
      {"chunked, whole", [] {
         char size[16];
         std::snprintf(size, sizeof size, "%zx", device.size() - 10);
         return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(size) + "\r\n" +
                device.substr(0, device.size() - 10) + "\r\na\r\n" + device.substr(device.size() - 10) + "\r\n0\r\n\r\n";
       }(), false, true, "[TV] Salon", "UE55TU8000", on, "192.168.1.10"},
      {"framed by the end of the stream", "HTTP/1.1 200 OK\r\n\r\n" + device, true, true, "[TV] Salon", "UE55TU8000",
       on, "192.168.1.10"},
      {"framed by the end, not ended yet", "HTTP/1.1 200 OK\r\n\r\n" + device, false, false, "", "", unknown, ""},
      {"length not all there", answer(device).substr(0, answer(device).size() - 1), true, false, "", "", unknown, ""},
      {"raw control characters in strings",
       tv(R"("developerMode":"0","developerIP":"0.0.0.0","modelName":"QE55)" "\x01"
          R"(Q80","name":"[TV])" "\t" "Salon" "\x1f\n" R"(",)"),
       false, true, "[TV] Salon", "QE55 Q80", off, "0.0.0.0"},
      {"escaped control characters: no forged log line",
       tv(R"("name":"[TV] Salon\nDUID 1.0#FAKE\u001b[2J\u007f",)"), false, true, "[TV] Salon DUID 1.0#FAKE [2J",
       "", unknown, ""},
      {"a lone surrogate escape", tv(R"("name":"[TV] \ud83d Salon","modelName":"M\udc00",)"), false, true,
       "[TV] \xef\xbf\xbd Salon", "M\xef\xbf\xbd", unknown, ""},
      {"a surrogate pair", tv(R"("name":"[TV] \ud83d\ude00",)"), false, true, "[TV] \xf0\x9f\x98\x80", "", unknown, ""},
      {"bytes that are not UTF-8", tv("\"name\":\"TV \xff\","), false, true, "TV \xef\xbf\xbd", "", unknown, ""},
      {"Turkish letters as they are", tv(R"("name":"[TV] Çalışma Odası",)"), false, true, "[TV] Çalışma Odası", "",
       unknown, ""},
      {"name from the top level", tv(R"("modelName":"M",)", R"(,"name":"[TV] Top")"), false, true, "[TV] Top", "M",
       unknown, ""},
      {"developerMode as the number 1", tv(R"("developerMode":1,)"), false, true, "", "", on, ""},
      {"developerMode as the number 0", tv(R"("developerMode":0,)"), false, true, "", "", off, ""},
      {"developerMode absent (older TVs)", tv(""), false, true, "", "", unknown, ""},
      {"developerMode \"true\"", tv(R"("developerMode":"true",)"), false, true, "", "", unknown, ""},
      {"developerMode empty", tv(R"("developerMode":"",)"), false, true, "", "", unknown, ""},
      {"developerMode 2", tv(R"("developerMode":2,)"), false, true, "", "", unknown, ""},
      {"developerMode null", tv(R"("developerMode":null,)"), false, true, "", "", unknown, ""},
      {"type only at the top level", answer(R"({"device":{"name":"[TV] A"},"type":"Samsung SmartTV"})"), false, true,
       "[TV] A", "", unknown, ""},
      {"a soundbar", answer(R"({"device":{"name":"[AV] Soundbar","developerMode":"0","type":"Samsung Speaker"},)"
                            R"("type":"Samsung Speaker"})"),
       false, false, "", "", unknown, ""},
      {"no type at all", answer(R"({"device":{"name":"[TV] A","developerMode":"1"}})"), false, false, "", "", unknown,
       ""},
      {"no device object", answer(R"({"name":"[TV] Top","type":"Samsung SmartTV"})"), false, false, "", "", unknown,
       ""},
      {"device not an object", answer(R"({"device":"x","type":"Samsung SmartTV"})"), false, false, "", "", unknown, ""},
      {"not an object", answer(R"(["device"])"), false, false, "", "", unknown, ""},
      {"cut off", answer(device.substr(0, device.size() / 2)), false, false, "", "", unknown, ""},
      {"not JSON", answer("<html>TV</html>"), false, false, "", "", unknown, ""},
      {"nested too deep", tv(R"("name":"x","a":)" + std::string(40, '[') + std::string(40, ']') + ","), false, false,
       "", "", unknown, ""},
      {"status 404", "HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\n{}", true, false, "", "", unknown, ""},
      {"no status line", device, true, false, "", "", unknown, ""},
      {"empty", "", true, false, "", "", unknown, ""},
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
    EXPECT_EQ(got->HostIP, "") << c.what;  // only a connection knows it
  }
}

TEST(TVInfo, TheRequest) {
  EXPECT_EQ(infoRequest("192.168.1.23", 8001),
            "GET /api/v2/ HTTP/1.1\r\nHost: 192.168.1.23:8001\r\nAccept: application/json\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(infoRequest("fe80::1", 8001).substr(0, 40), "GET /api/v2/ HTTP/1.1\r\nHost: [fe80::1]:8");
}

// A TV asleep says so in device.PowerState; any other state, or none, is
// awake.
TEST(TVInfo, PowerStateStandby) {
  const struct {
    const char* members;
    bool standby;
  } cases[] = {
      {R"("PowerState":"standby",)", true}, {R"("PowerState":"Standby",)", true}, {R"("PowerState":"on",)", false},
      {R"("PowerState":"",)", false},       {R"("PowerState":1,)", false},        {"", false},
  };
  for (const auto& c : cases) {
    auto got = parseInfoAnswer(tv(c.members), "192.168.1.23", true);
    ASSERT_TRUE(got) << c.members;
    EXPECT_EQ(got->Standby, c.standby) << c.members;
  }
}

}  // namespace
}  // namespace dorvel::tvinfo
