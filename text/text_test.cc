// The program's one white-space rule and the UTF-8 decoding under it.
#include <gtest/gtest.h>

#include <string>

#include "text/escape.h"
#include "text/space.h"
#include "text/utf8.h"

namespace dorvel::text {
namespace {

TEST(TrimSpace, UnicodeSpacesInShortestFormOnly) {
  struct {
    const char* what;
    std::string in;
    std::string out;
  } cases[] = {
      {"empty", "", ""},
      {"ASCII spaces", " \t\n\v\f\r x \r\n", "x"},
      {"only a no-break space", "\u00a0", ""},
      {"next line and no-break space", "\u0085\u00a0x\u00a0\u0085", "x"},
      {"ogham, en quad to hair space", "\u1680\u2000\u2005\u200ax\u200a\u2000", "x"},
      {"line and paragraph separators", "\u2028x\u2029", "x"},
      {"narrow no-break, math, ideographic", "\u202f\u205f\u3000x\u3000\u205f\u202f", "x"},
      {"inner spaces stay", " a\u00a0b ", "a\u00a0b"},
      {"zero byte is not space", std::string("\0 x \0", 5), std::string("\0 x \0", 5)},
      {"zero-width space is not space", "\u200bx\u200b", "\u200bx\u200b"},
      {"byte-order mark is not space", "\ufeffx", "\ufeffx"},
      {"overlong no-break space C0 A0", "\xc0\xa0x\xc0\xa0", "\xc0\xa0x\xc0\xa0"},
      {"overlong next line E0 80 85", "\xe0\x80\x85x\xe0\x80\x85", "\xe0\x80\x85x\xe0\x80\x85"},
      {"overlong space C0 A0 alone", "\xc0\xa0", "\xc0\xa0"},
      {"three-byte overlong next line E0 82 85", "\xe0\x82\x85x\xe0\x82\x85", "\xe0\x82\x85x\xe0\x82\x85"},
      {"three-byte overlong space and no-break space", "\xe0\x80\xa0x\xe0\x82\xa0", "\xe0\x80\xa0x\xe0\x82\xa0"},
      {"overlong four-byte space", "\xf0\x80\x80\xa0", "\xf0\x80\x80\xa0"},
      {"cut-off en quad", "x\xe2\x80", "x\xe2\x80"},
      {"stray continuation byte before a space", "x\x80 ", "x\x80"},
      {"space after a four-byte character", "\U0001F4FA ", "\U0001F4FA"},
      {"space behind a cut-off sequence", "\xe2\x80\u3000", "\xe2\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(trimSpace(c.in), c.out) << c.what;
}

TEST(DecodeRune, ShortestFormsOnly) {
  struct {
    const char* what;
    std::string in;
    char32_t cp;
    std::size_t size;
  } cases[] = {
      {"empty", "", replacementChar, 0},
      {"ASCII", "A", 'A', 1},
      {"two bytes", "\u00e7", 0xE7, 2},
      {"three bytes", "\u3000", 0x3000, 3},
      {"four bytes", "\U0010FFFF", 0x10FFFF, 4},
      {"C0 overlong", "\xc0\xa0", replacementChar, 1},
      {"C1 overlong", "\xc1\xbf", replacementChar, 1},
      {"E0 overlong", "\xe0\x80\x85", replacementChar, 1},
      {"E0 smallest", "\xe0\xa0\x80", 0x800, 3},
      {"F0 overlong", "\xf0\x8f\xbf\xbf", replacementChar, 1},
      {"surrogate", "\xed\xa0\x80", replacementChar, 1},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", replacementChar, 1},
      {"F5", "\xf5\x80\x80\x80", replacementChar, 1},
      {"lone continuation", "\x80", replacementChar, 1},
      {"cut off", "\xe3\x80", replacementChar, 1},
      {"broken continuation", "\xe3\x41\x80", replacementChar, 1},
  };
  for (const auto& c : cases) {
    rune r = decodeRune(c.in);
    EXPECT_EQ(r.cp, c.cp) << c.what;
    EXPECT_EQ(r.size, c.size) << c.what;
  }
  EXPECT_EQ(decodeLastRune("a\u3000").cp, 0x3000u);
  EXPECT_EQ(decodeLastRune("a\u3000").size, 3u);
  EXPECT_EQ(decodeLastRune("\xe3\x80\x80\x80").size, 1u);  // one continuation too many
  EXPECT_EQ(decodeLastRune("\xe0\x80\x85").cp, replacementChar);
}

TEST(AppendRune, WritesShortestFormsAndReplacesTheUnwritable) {
  std::string out;
  for (char32_t c : {U'A', U'\u00e7', U'\u3000', U'\U0001F4FA', char32_t{0xD800}, char32_t{0x110000}})
    appendRune(out, c);
  EXPECT_EQ(out, "A\u00e7\u3000\U0001F4FA\ufffd\ufffd");
}

// What a TV sends, on one log line: no byte of it ends the line or starts
// another; everything printable (UTF-8 included) stays as it is.
TEST(EscapeControls, OneLineWhateverCame) {
  struct {
    const char* what;
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", "install failed[118]", "install failed[118]"},
      {"line ends", "a\r\nb\nc\r", "a\\r\\nb\\nc\\r"},
      {"a forged log line", "x\n2027/01/04 12:00:00 install done", "x\\n2027/01/04 12:00:00 install done"},
      {"tab, zero byte, escape, delete", std::string("\t\0\x1b[2J\x7f", 7), "\\t\\x00\\x1b[2J\\x7f"},
      {"UTF-8 kept", "Kurulum başarısız", "Kurulum başarısız"},
      {"backslash kept", "a\\nb", "a\\nb"},
  };
  for (const auto& c : cases) EXPECT_EQ(escapeControls(c.in), c.out) << c.what;
}

}  // namespace
}  // namespace dorvel::text
