// The command body: the members that decode are kept, one bad member does
// not cost the others, a value that is not well-formed costs everything.
#include "main/body.h"

#include <gtest/gtest.h>

namespace dorvel {
namespace {

using members = std::map<std::string, std::string>;

TEST(DecodeBody, KeepsTheMembersThatDecode) {
  struct {
    const char* what;
    std::string body;
    members want;
  } cases[] = {
      {"plain", R"({"ip":"127.0.0.9","duid":"D"})", {{"ip", "127.0.0.9"}, {"duid", "D"}}},
      {"number beyond double range", R"({"ip":"127.0.0.9","n":1e400})", {{"ip", "127.0.0.9"}, {"n", ""}}},
      {"huge negative and tiny numbers", R"({"a":-1e999,"b":1e-999,"ip":"x"})", {{"a", ""}, {"b", ""}, {"ip", "x"}}},
      {"long integer", R"({"n":123456789012345678901234567890,"ip":"x"})", {{"n", ""}, {"ip", "x"}}},
      {"invalid UTF-8 in another member", "{\"ip\":\"127.0.0.9\",\"name\":\"a\xff\xfe\"}",
       {{"ip", "127.0.0.9"}, {"name", "a\ufffd\ufffd"}}},
      {"invalid UTF-8 in the value itself", "{\"ip\":\"1\xc0\xa0\"}", {{"ip", "1\ufffd\ufffd"}}},
      {"cut-off sequence", "{\"ip\":\"x\xe2\x80\"}", {{"ip", "x\ufffd\ufffd"}}},
      {"invalid UTF-8 in a key", "{\"\xff\":\"v\",\"ip\":\"x\"}", {{"\ufffd", "v"}, {"ip", "x"}}},
      {"valid UTF-8 kept", "{\"ip\":\"\u00a0T\u00fcrk\U0001F4FA\"}", {{"ip", "\u00a0T\u00fcrk\U0001F4FA"}}},
      {"escapes", R"({"ip":"a\"\\\/\b\f\n\r\t\u00e7\u3000"})", {{"ip", "a\"\\/\b\f\n\r\t\u00e7\u3000"}}},
      {"surrogate pair", R"({"ip":"\ud83d\udcfa"})", {{"ip", "\U0001F4FA"}}},
      {"lone high surrogate", R"({"ip":"\ud83dx"})", {{"ip", "\ufffdx"}}},
      {"lone low surrogate", R"({"ip":"\udcfa"})", {{"ip", "\ufffd"}}},
      {"high then non-surrogate escape", R"({"ip":"\ud83d\u0041"})", {{"ip", "\ufffdA"}}},
      {"other kinds read as empty", R"({"t":true,"f":false,"z":null,"a":[1,[2,{"b":"c"}]],"o":{"p":{}},"ip":"x"})",
       {{"t", ""}, {"f", ""}, {"z", ""}, {"a", ""}, {"o", ""}, {"ip", "x"}}},
      {"later member wins", R"({"ip":"a","ip":"b"})", {{"ip", "b"}}},
      {"later non-string member wins", R"({"ip":"a","ip":5})", {{"ip", ""}}},
      {"white space everywhere", " \r\n\t{ \"ip\" :\t\"x\" , \"y\" : [ ] }", {{"ip", "x"}, {"y", ""}}},
      {"text after the value", R"({"ip":"x"} {"ip":"y"} junk)", {{"ip", "x"}}},
      {"empty object", "{}", {}},
      {"deep nesting in a member", R"({"ip":"x","d":)" + std::string(2000, '[') + std::string(2000, ']') + "}",
       {{"ip", "x"}, {"d", ""}}},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeBody(c.body), c.want) << c.what;
}

TEST(DecodeBody, AValueThatIsNotWellFormedGivesNothing) {
  const std::string refused[] = {
      "",
      "   ",
      "ip=127.0.0.9",
      R"(["127.0.0.9"])",
      R"("127.0.0.9")",
      "null",
      R"({"ip":"127.0.0.9")",                 // cut off
      R"({"ip":"127.0.0.9","pad":"xxxx)",     // cut off inside a string
      R"({"ip":"127.0.0.9","n":1e})",         // bad number
      R"({"ip":"127.0.0.9","n":01})",         // leading zero
      R"({"ip":"127.0.0.9","n":+1})",
      R"({"ip":"127.0.0.9","n":.5})",
      R"({"ip":"127.0.0.9","n":tru})",
      R"({"ip":"127.0.0.9","e":"\x"})",       // bad escape
      R"({"ip":"127.0.0.9","e":"\u12"})",
      "{\"ip\":\"127.0.0.9\",\"c\":\"a\x01\"}",  // control byte in a string
      R"({"ip":"127.0.0.9",})",
      R"({"ip":"127.0.0.9" "x":"y"})",
      R"({"ip" "127.0.0.9"})",
      R"({ip:"127.0.0.9"})",
      R"({"ip":"127.0.0.9","a":[1,]})",
      R"({"ip":"127.0.0.9","a":[1}})",
      R"({"ip":"127.0.0.9","o":{"k"}})",
      R"({"ip":"127.0.0.9","o":{"k":1,}})",
      "\xef\xbb\xbf{\"ip\":\"127.0.0.9\"}",  // byte-order mark
      R"({"ip":"127.0.0.9","d":)" + std::string(3000, '['),
  };
  for (const auto& body : refused) EXPECT_EQ(decodeBody(body), members{}) << body;
}

}  // namespace
}  // namespace dorvel
