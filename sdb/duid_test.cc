#include "sdb/duid.h"

#include <gtest/gtest.h>

#include "sdb/test_support.h"
#include "sdb/text.h"

namespace dorvel::sdb {
namespace {

TEST(Text, TrimsAsciiAndUnicodeSpaceButNotZeroBytes) {
  const struct {
    std::string in, out;
  } cases[] = {
      {" \t\n\v\f\rx y\r\n", "x y"},
      {"\xc2\xa0" "a" "\xe3\x80\x80", "a"},           // no-break space, ideographic space
      {"\xe2\x80\x8a" "a" "\xe2\x80\xa8", "a"},       // hair space, line separator
      {"\xe2\x80\x8b" "a", "\xe2\x80\x8b" "a"},       // zero-width space is not white space
      {std::string("\0a\0", 3), std::string("\0a\0", 3)},
      {"   ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trimSpace(c.in), c.out) << c.in;
}

TEST(DUID, Sanitizes) {
  const struct {
    std::string in, out;
  } cases[] = {
      {" 12.3#AbC/+=_- \r\n", "12.3#AbC/+=_-"},
      {"model\n1.0#X", "1.0#X"},
      {"Hello, world\n1.0#X", "Hello, world"},  // 12 bytes wins before the pattern
      {"abc\ndef", "abc\ndef"},                 // nothing qualifies: the whole text
      {"ab\r\ncd", "ab\r\ncd"},                 // and its carriage returns stay
      {std::string("1.0#\0AB\0\n", 9), "1.0#AB"},
      {"1.0#AB CD", "1.0#AB CD"},  // not the pattern, but long enough
      {"1.#A\nx", "1.#A\nx"},
      {"ABCDEFGHIJKLM", "ABCDEFGHIJKLM"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitizeDUID(c.in), c.out) << c.in;
}

TEST(DUID, PatternShape) {
  for (const char* yes : {"1.0#ABCDEFGHIJKLM", "12.34#a+/=_-9"}) EXPECT_TRUE(looksLikeDUID(yes)) << yes;
  for (const char* no : {"1.0#", ".0#A", "1.#A", "1,0#A", "1.0#A B", "1.0#A\n", "a1.0#A", "1.0A"})
    EXPECT_FALSE(looksLikeDUID(no)) << no;
}

TEST(Banner, SaysLocked) {
  for (const char* yes : {"device::UE55TU8000::1", "device::::1", " device::X::1 "})
    EXPECT_TRUE(bannerSaysLocked(yes)) << yes;
  for (const char* no : {"device::UE55TU8000::0", "device::UE55TU8000", "host::1", ""})
    EXPECT_FALSE(bannerSaysLocked(no)) << no;
}

TEST(Banner, Cleans) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"device::", "Samsung Tizen TV"},
      {"device::UE55", "UE55"},
      {"device::UE55TU8000::0", "UE55TU8000"},  // the screen-lock field is not the name
      {std::string("device::UE55TU8000::1\0", 22), "UE55TU8000"},
      {std::string("device::a\0b", 11), "a b"},
      {std::string("device:: UE55\0\0", 15), "UE55"},
      {"tv", "tv"},
      {"", "Samsung Tizen TV"},
      {std::string("\0\0", 2), "Samsung Tizen TV"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanBanner(c.in), c.out) << c.in;
}

// The DUID read against a TV printing the given outputs for "0 getduid" and
// the duid-gadget.
TEST(DUID, ReadsWithFallback) {
  const struct {
    const char* getduid;
    const char* gadget;
    std::string duid, raw;
    bool fallback;
  } cases[] = {
      {"1.0#ABCDEFGHIJKLM\\n", "", "1.0#ABCDEFGHIJKLM", "1.0#ABCDEFGHIJKLM", false},
      {"sh: getduid: not found\\n", "2.0#GADGET\\n", "2.0#GADGET", "2.0#GADGET", true},
      {"Error: denied", "2.0#GADGET", "Error: denied", "Error: denied", false},
      {"some error", "3.0#G", "3.0#G", "3.0#G", true},
      {"", "ABCDEFGHIJKLM", "ABCDEFGHIJKLM", "ABCDEFGHIJKLM", true},
      {" \\n", "", "", "", true},
      // A zero byte is not white space: the text is not empty, no fallback.
      {" \\n\\0", "", "", std::string(1, '\0'), false},
      {"1.0#AB\\pCD\\n", "", "1.0#ABCD", "1.0#ABCD", false},  // output in two packets
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.getduid);
    tvsim::process tv({"--duid", c.getduid, "--gadget", c.gadget});
    {
      connection conn = test::openSession(tv);
      auto r = readDUID(conn);
      ASSERT_TRUE(r.has_value()) << r.error().message;
      EXPECT_EQ(r->DUID, c.duid);
      EXPECT_EQ(r->raw, c.raw);
    }
    test::expectCleanLog(tv);
    EXPECT_EQ(tv.lines(" OPEN 1 shell:0 getduid").size(), 1u);
    EXPECT_EQ(tv.lines(" OPEN 2 shell:/opt/etc/duid-gadget 2.0 2> /dev/null").size(),
              c.fallback ? 1u : 0u);
  }
}

TEST(DUID, FailsOnlyWhenTheFirstStreamFails) {
  tvsim::process tv({"--fault", "close-duid"});
  connection conn = test::openSession(tv);
  auto r = readDUID(conn);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "read tcp " + conn.peer() + ": EOF");
}

}  // namespace
}  // namespace dorvel::sdb
