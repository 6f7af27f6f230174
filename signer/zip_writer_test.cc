#include "signer/zip_writer.h"

#include <gtest/gtest.h>

#include "signer/test_util.h"

namespace dorvel::signer {
namespace {

using testing::hex;

TEST(NeedsUTF8Flag, OnlyForValidUTF8NamesOutsideThePlainRange) {
  struct {
    std::string name;
    bool flag;
  } cases[] = {
      {"config.xml", false},
      {"a b/{x}.js", false},                 // 0x20 and 0x7D are plain
      {"a~b", true},                         // 0x7E
      {"a\\b", true},                        // backslash
      {"a\x7F", true},                       // DEL is valid UTF-8
      {"a\x1F", true},                       // control character
      {"\xC3\xA7" "ekirdek", true},          // ç
      {"\xF0\x9F\x93\xBA.png", true},        // 4-byte sequence
      {"\xFF.png", false},                   // not UTF-8
      {"\xC0\xAF", false},                   // overlong
      {"\xED\xA0\x80", false},               // surrogate
      {"\xC3", false},                       // cut short
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(needsUTF8Flag(c.name), c.flag) << hex(c.name);
}

TEST(ZipWriter, EmptyArchiveIsJustTheEndRecord) {
  zipWriter w;
  auto out = w.finish();
  ASSERT_TRUE(out);
  EXPECT_EQ(hex(*out), "50 4B 05 06 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
}

TEST(ZipWriter, EmptyFileIsStillADeflatedEntryWithADescriptor) {
  zipWriter w;
  ASSERT_TRUE(w.add("e", ""));
  auto out = w.finish();
  ASSERT_TRUE(out);
  // local header, "e", the empty final deflate block (03 00), descriptor.
  EXPECT_EQ(hex(out->substr(0, 31 + 2 + 16)),
            "50 4B 03 04 14 00 08 00 08 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00 65 "
            "03 00 "
            "50 4B 07 08 00 00 00 00 02 00 00 00 00 00 00 00");
}

TEST(ZipWriter, RefusesWhatTheClassicFormatCannotHold) {
  zipWriter w;
  EXPECT_FALSE(w.add(std::string(65536, 'n'), "x"));
  EXPECT_FALSE(w.add("dir/", "data"));
  for (int i = 0; i < 65535; ++i) {
    // Appended, not `"d" + …`: GCC 12 at -O3 reports a false -Wrestrict
    // overlap inside the inlined string insert of the latter.
    std::string dir = "d";
    dir += std::to_string(i);
    dir += '/';
    ASSERT_TRUE(w.add(dir, "")) << i;
  }
  auto refused = w.add("one-too-many", "x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "zip: too many entries");
}

}  // namespace
}  // namespace dorvel::signer
