#include "sdb/capabilities.h"

#include <gtest/gtest.h>

#include "sdb/test_support.h"

namespace dorvel::sdb {
namespace {

TEST(Capabilities, Parses) {
  const std::string tool = "sdk_toolpath: /opt/usr/home/owner/share/tmp/sdk_tools \n";
  const capabilityMap toolMap = {{"sdk_toolpath", "/opt/usr/home/owner/share/tmp/sdk_tools"}};
  const struct {
    const char* name;
    std::string in;
    capabilityMap out;
  } cases[] = {
      {"two control bytes first", std::string("\x00\x1a", 2) + tool, toolMap},
      {"no leading bytes", tool, toolMap},
      {"a text that begins with a control byte loses two bytes", "\nk:v", {}},
      {"second byte below 0x20", "a\tk:v", {{"k", "v"}}},
      {"no key, no colon", ":x\nnocolon\n", {}},
      {"value keeps later colons", "a:b:c", {{"a", "b:c"}}},
      {"empty value", "k:", {{"k", ""}}},
      {"carriage return trimmed", "k:v\r\n", {{"k", "v"}}},
      {"zero bytes leave the value", std::string("k: v\0\0\n", 7), {{"k", "v"}}},
      {"keys trimmed, later wins", " k :1\nk:2\n", {{"k", "2"}}},
      {"", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseCapabilities(c.in), c.out) << c.name;
}

TEST(Capabilities, ReadsFromTheTV) {
  for (const char* prefix : {"001a", ""}) {
    SCOPED_TRACE(prefix);
    tvsim::process tv({"--cap-prefix", prefix, "--toolpath", "/opt/x/sdk_tools/"});
    {
      connection conn = test::openSession(tv);
      capabilityMap caps = readCapabilities(conn, 5);
      EXPECT_EQ(caps["sdk_toolpath"], "/opt/x/sdk_tools/");
      EXPECT_EQ(caps["vendor_name"], "Samsung");
    }
    test::expectCleanLog(tv);
    EXPECT_EQ(tv.lines(" OPEN 5 capability:").size(), 1u);
  }
}

TEST(Capabilities, AStreamErrorDropsWhatWasRead) {
  // The TV sends the whole list, then drops the connection instead of CLSE.
  tvsim::process tv({"--fault", "close-capability"});
  connection conn = test::openSession(tv);
  EXPECT_TRUE(readCapabilities(conn, 5).empty());
}

}  // namespace
}  // namespace dorvel::sdb
