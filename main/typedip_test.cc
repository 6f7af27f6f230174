/*
 * Checks the address normaliser through its public functions, with no network or fixture. One
 * table pairs each typed text with the address it must become or with a label for the refusal
 * expected, so accepted and refused input go through the same loop. A second test pins the exact
 * Turkish wording of both refusals. A new way of typing an address needs only a new row.
 */
#include "main/typedip.h"

#include <gtest/gtest.h>

namespace dorvel {
namespace {

// Addresses as people type them: what each normalises to, or why none.
TEST(TypedAddress, NormalisedBeforeTheStrictCheck) {
  // The labels share the `want` column with real addresses. They cannot be mistaken for one,
  // because a result holds only digits and dots.
  const char* ipv6 = "<ipv6>";
  const char* invalid = "<invalid>";
  // A literal is split where a digit follows a hex escape: "\x8c168" unsplit would be read as a
  // single escape. The texts are C strings, so a row cannot hold a zero byte in its middle.
  const struct {
    const char* typed;
    const char* want;
  } cases[] = {
      {"192.168.1.50", "192.168.1.50"},
      {"  192.168.1.50  ", "192.168.1.50"},
      {"192,168,1,50", "192.168.1.50"},
      {"192.168.1,50", "192.168.1.50"},
      {"192. 168. 1. 50", "192.168.1.50"},
      {"192 .168 .1 .50", "192.168.1.50"},
      {"\xef\xbc\x91\xef\xbc\x99\xef\xbc\x92\xef\xbc\x8e\xef\xbc\x91\xef\xbc\x96\xef\xbc\x98\xef\xbc\x8e\xef\xbc\x91"
       "\xef\xbc\x8e\xef\xbc\x95\xef\xbc\x90",
       "192.168.1.50"},                                          // full-width digits and full stops
      {"192.168.1.\xef\xbc\x95\xef\xbc\x90", "192.168.1.50"},  // partly full-width
      {"192\xef\xbc\x8c" "168\xef\xbc\x8c" "1\xef\xbc\x8c" "50", "192.168.1.50"},  // full-width commas
      {"192.168.1.50\xe3\x80\x80", "192.168.1.50"},           // ideographic space
      {"192.168.\xc2\xa0" "1.50", "192.168.1.50"},            // no-break space
      {"\xe2\x80\x8b" "192.168.1.50", "192.168.1.50"},        // zero-width space
      {"http://192.168.1.50:8001", "192.168.1.50"},
      {"HTTP://192.168.1.50:8001/api/v2/", "192.168.1.50"},
      {"https://192.168.1.50", "192.168.1.50"},
      {"192.168.1.50:26101", "192.168.1.50"},
      {"192.168.1.50\xef\xbc\x9a" "26101", "192.168.1.50"},  // full-width colon
      {"192.168.1.50/", "192.168.1.50"},
      {"192.168.001.050", "192.168.1.50"},  // leading zeros are decimal, never octal
      {"010.0.0.8", "10.0.0.8"},
      {"0.0.0.0", "0.0.0.0"},
      {"255.255.255.255", "255.255.255.255"},
      // refused
      {"", invalid},
      {"   ", invalid},
      {"192.168.1.", invalid},
      {"192.168.1", invalid},
      {"192.168.1.50.", invalid},
      {"192.168.1.50.7", invalid},
      {"192.168.1.256", invalid},
      {"192.168.1.1000", invalid},
      {"192.168.1.0050", invalid},
      {"192..168.1", invalid},
      {"192.168.1.-5", invalid},
      {"0x7f.0.0.1", invalid},
      {"3232235826", invalid},  // one number: what inet_aton would accept
      {"192.168.1.50:", invalid},
      {"192.168.1.50:abc", invalid},
      {"192.168.1.50:123456", invalid},
      {"tv.local", invalid},
      {"localhost", invalid},
      {"salon-tv", invalid},
      {"http://", invalid},
      {"192.168.1.5\xd9\xa0", invalid},  // an Arabic-Indic digit is no compatibility form
      {"192.168.1.\xff", invalid},       // not UTF-8
      {"192.168.1.50\n192.168.1.51", invalid},
      {"fe80::1", ipv6},
      {"fe80::1%en0", ipv6},
      {"2a02:e0:1234::50", ipv6},
      {"[2a02:e0:1234::50]:8001", ipv6},
      {"http://[fe80::1]:8001/", ipv6},
      {"::ffff:192.168.1.50", ipv6},
      {"\xef\xbd\x86\xef\xbd\x85\xef\xbc\x98\xef\xbc\x90::1", ipv6},  // full-width letters
      {"fe80::zz", invalid},
      {"1:2", invalid},
  };
  for (const auto& c : cases) {
    auto got = normalizeTypedAddress(c.typed);
    // Folds the three outcomes into one string: the address itself, or the label of the refusal. A
    // row thus also fails when the text is refused for the wrong reason, as when "fe80::zz" comes
    // back as ipv6.
    std::string shown = got ? *got : got.error() == typedRefusal::ipv6 ? ipv6 : invalid;
    // EXPECT, not ASSERT, lets the remaining rows run after a failure; the typed text is printed
    // because the loop gives no other hint of the row.
    EXPECT_EQ(shown, c.want) << '"' << c.typed << '"';
  }
}

TEST(TypedAddress, RefusalsSayWhatWasTyped) {
  // The typed text ends in a dot of its own, which must show inside the brackets: the quote is not
  // normalised or trimmed.
  EXPECT_EQ(typedRefusalMessage(typedRefusal::invalid, "192.168.1."), "Yazılan adres eksik ya da yanlış (192.168.1.).");
  EXPECT_EQ(typedRefusalMessage(typedRefusal::ipv6, "fe80::1"),
            "Yazılan adres bir IPv6 adresi (fe80::1); TV'nin IPv4 adresi gerekiyor.");
}

}  // namespace
}  // namespace dorvel
