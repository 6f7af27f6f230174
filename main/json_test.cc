#include "main/json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace dorvel {
namespace {

TEST(Json, StringEscapes) {
  struct {
    std::string in, want;
  } cases[] = {
      {"plain", R"("plain")"},
      {"a<b>c&d", R"("a\u003cb\u003ec\u0026d")"},
      {"quote\" back\\slash /", R"("quote\" back\\slash /")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x01\x1f\x00", 3), R"("\u0001\u001f\u0000")"},
      {"\x7f", "\"\x7f\""},                                 // DEL stays
      {"Işık ğüşöç İ", "\"Işık ğüşöç İ\""},                 // Turkish letters as UTF-8
      {"line\u2028para\u2029", R"("line\u2028para\u2029")"},
      {"€ 😀", "\"€ 😀\""},
      // Every byte that does not start valid UTF-8 becomes one \ufffd.
      {"a\xffz", R"("a\ufffdz")"},
      {"\xc3", R"("\ufffd")"},                     // cut-off two-byte sequence
      {"\xe2\x82", R"("\ufffd\ufffd")"},           // cut-off three-byte sequence
      {"\xc0\xaf", R"("\ufffd\ufffd")"},           // overlong "/"
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // UTF-16 surrogate
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(jsonString(c.in), c.want) << c.in;
}

TEST(Json, ExampleFrameOfTheFirstProgressEvent) {
  auto p = std::make_shared<const payload>(
      payload{{"stage", "auth"}, {"percent", std::int64_t{5}}, {"message", "Samsung hesabı açılıyor"}});
  EXPECT_EQ("data: " + jsonEvent({"installProgress", p}) + "\n\n",
            "data: {\"event\":\"installProgress\",\"payload\":{\"message\":\"Samsung hesabı açılıyor\","
            "\"percent\":5,\"stage\":\"auth\"}}\n\n");
}

TEST(Json, PayloadKeysInByteOrderAndTVMembersInFieldOrder) {
  std::vector<sdb::discoveredTV> tvs = {{"192.168.1.20", "<TV> & co", "DUID1"}, {"10.0.0.2", "", ""}};
  payload p{{"tvs", tvs}, {"localIp", "192.168.1.5"}, {"Zeta", true}, {"ok", false}, {"a", std::int64_t{-3}}};
  EXPECT_EQ(jsonPayload(p),
            R"({"Zeta":true,"a":-3,"localIp":"192.168.1.5","ok":false,"tvs":[{"ip":"192.168.1.20","banner":"\u003cTV\u003e \u0026 co","duid":"DUID1"},{"ip":"10.0.0.2","banner":"","duid":""}]})");
  EXPECT_EQ(jsonPayload({{"tvs", std::vector<sdb::discoveredTV>{}}}), R"({"tvs":[]})");
  // Only a locked TV says so, after the other members.
  std::vector<sdb::discoveredTV> locked = {{"10.0.0.3", "QE55Q80", "", true}};
  EXPECT_EQ(jsonPayload({{"tvs", locked}}),
            R"({"tvs":[{"ip":"10.0.0.3","banner":"QE55Q80","duid":"","locked":true}]})");
  // A TV's name only when it said one, after the DUID.
  std::vector<sdb::discoveredTV> named = {{"10.0.0.4", "QE55Q80", "1.0#A", false, "[TV] <Salon>"}};
  EXPECT_EQ(jsonPayload({{"tvs", named}}),
            R"({"tvs":[{"ip":"10.0.0.4","banner":"QE55Q80","duid":"1.0#A","name":"[TV] \u003cSalon\u003e"}]})");
  // A parser gets the plain characters back.
  auto j = nlohmann::json::parse(jsonPayload(p));
  EXPECT_EQ(j["tvs"][0]["banner"], "<TV> & co");
}

TEST(Json, TVsWithoutSDBAfterTheOtherMembers) {
  std::vector<tvinfo::tvInfo> tvs = {{"192.168.1.23", "[TV] Salon", "UE55TU8000", false, "0.0.0.0", "192.168.1.10"},
                                     {"192.168.1.24", "<Mutfak> & co", "", true, "192.168.1.50", ""},
                                     {"192.168.1.25", "[TV] Eski", "", std::nullopt, "", "192.168.1.10"}};
  payload scan{{"localIp", "192.168.1.10"}, {"tvs", std::vector<sdb::discoveredTV>{}}, {"tvsWithoutSDB", tvs}};
  EXPECT_EQ(jsonPayload(scan),
            R"({"localIp":"192.168.1.10","tvs":[],"tvsWithoutSDB":[)"
            R"({"ip":"192.168.1.23","name":"[TV] Salon","model":"UE55TU8000","developerMode":false,"developerIP":"0.0.0.0","hostIP":"192.168.1.10"},)"
            R"({"ip":"192.168.1.24","name":"\u003cMutfak\u003e \u0026 co","model":"","developerMode":true,"developerIP":"192.168.1.50","hostIP":""},)"
            R"({"ip":"192.168.1.25","name":"[TV] Eski","model":"","developerMode":null,"developerIP":"","hostIP":"192.168.1.10"}]})");
  tvinfo::tvInfo own{"192.168.1.26", "[TV] Yatak", "", true, "192.168.78.1", "192.168.1.10"};
  own.DeveloperIPOfThisComputer = true;
  EXPECT_EQ(jsonTVInfo(own),
            R"({"ip":"192.168.1.26","name":"[TV] Yatak","model":"","developerMode":true,"developerIP":"192.168.78.1","hostIP":"192.168.1.10","developerIPOfThisComputer":true})");
  own.Standby = true;
  EXPECT_EQ(jsonTVInfo(own),
            R"({"ip":"192.168.1.26","name":"[TV] Yatak","model":"","developerMode":true,"developerIP":"192.168.78.1","hostIP":"192.168.1.10","developerIPOfThisComputer":true,"standby":true})");
  payload connect{{"ok", false}, {"ip", "192.168.1.23"}, {"error", "x"}, {"tvWithoutSDB", tvs[0]}};
  EXPECT_EQ(jsonPayload(connect),
            R"({"error":"x","ip":"192.168.1.23","ok":false,"tvWithoutSDB":)"
            R"({"ip":"192.168.1.23","name":"[TV] Salon","model":"UE55TU8000","developerMode":false,"developerIP":"0.0.0.0","hostIP":"192.168.1.10"}})");
  EXPECT_EQ(textPayload({{"tvWithoutSDB", tvs[0]}, {"tvsWithoutSDB", std::vector<tvinfo::tvInfo>(tvs.begin() + 1, tvs.end())}}),
            "map[tvWithoutSDB:{192.168.1.23 [TV] Salon UE55TU8000 false 0.0.0.0 192.168.1.10} "
            "tvsWithoutSDB:[{192.168.1.24 <Mutfak> & co  true 192.168.1.50 } {192.168.1.25 [TV] Eski  null  192.168.1.10}]]");
}

TEST(Json, SelfTestRecords) {
  EXPECT_EQ(jsonAuth(std::nullopt), "null");
  EXPECT_EQ(jsonAuth(oauth::samsungAuth{"tok<", "uid", ""}),
            R"({"AccessToken":"tok\u003c","UserID":"uid","Email":""})");
  EXPECT_EQ(jsonTVs(nullptr), "null");
  std::vector<sdb::discoveredTV> one = {{"1.2.3.4", "b", "d"}};
  EXPECT_EQ(jsonTVs(&one), R"([{"ip":"1.2.3.4","banner":"b","duid":"d"}])");
}

TEST(Json, LogTextForm) {
  std::vector<sdb::discoveredTV> tvs = {{"192.168.1.20", "banner", "DUID1"}, {"192.168.1.21", "", "D2"}};
  EXPECT_EQ(textPayload({{"localIp", ""}, {"tvs", std::vector<sdb::discoveredTV>{}}}), "map[localIp: tvs:[]]");
  EXPECT_EQ(textPayload({{"tvs", tvs}, {"ok", true}, {"percent", std::int64_t{52}}}),
            "map[ok:true percent:52 tvs:[{192.168.1.20 banner DUID1} {192.168.1.21  D2}]]");
  EXPECT_EQ(textPayload({}), "map[]");
}

}  // namespace
}  // namespace dorvel
