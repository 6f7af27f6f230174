/*
 * Compares the DER writer's output with bytes written out in hex, from single elements up to
 * nested attributes. The cases sit where the encoding changes form or where a zero byte or an
 * empty value could get lost.
 */
#include "signer/der.h"

#include <gtest/gtest.h>

#include "signer/test_util.h"

namespace dorvel::signer {
namespace {

using testing::hex;

// The length form switches exactly at 128 and 256 bytes of content.
TEST(DerTag, LengthFormsAtTheirBoundaries) {
  struct {
    std::size_t size;
    std::string header;
  } cases[] = {
      {0, "04 00"},
      {1, "04 01"},
      {127, "04 7F"},
      {128, "04 81 80"},
      {255, "04 81 FF"},
      {256, "04 82 01 00"},
      {65535, "04 82 FF FF"},
  };
  for (const auto& c : cases) {
    std::string content(c.size, 'x');
    std::string element = derTag(asn1::octetString, content);
    // Two digits a byte with spaces between: "04 81 80" has 8 characters, and (8 + 1) / 3 gives 3
    // bytes.
    std::size_t headerLength = (c.header.size() + 1) / 3;
    ASSERT_EQ(element.size(), headerLength + c.size) << c.size;
    EXPECT_EQ(hex(element.substr(0, headerLength)), c.header) << c.size;
    EXPECT_EQ(element.substr(headerLength), content) << c.size;
  }
}

TEST(DerTag, LongerContentsStayWellFormed) {
  // 65,536 is 0x010000, the first size that needs three length bytes.
  std::string element = derTag(asn1::sequence, std::string(65536, 'y'));
  EXPECT_EQ(hex(element.substr(0, 5)), "30 83 01 00 00");
  EXPECT_EQ(element.size(), 5u + 65536u);
}

TEST(Concat, JoinsInOrderWithNothingBetween) {
  // The explicit lengths keep the embedded zero byte in both the input and the expected text;
  // without them both would stop there.
  EXPECT_EQ(concat({"ab", "", std::string_view("\0c", 2), "d"}), std::string("ab\0cd", 5));
  EXPECT_EQ(concat({}), "");
}

TEST(BuildRDN, EmptyValuesAreTwoBytes) {
  // In the first case the identifier element takes 5 bytes and the empty value 2, so the SEQUENCE
  // holds 7 and the SET 9. With the nine-byte e-mail identifier these become 0D and 0F.
  struct {
    std::string_view oid;
    std::uint8_t tag;
    std::string_view value;
    std::string der;
  } cases[] = {
      {oid::organizationalUnitName, asn1::utf8String, "", "31 09 30 07 06 03 55 04 0B 0C 00"},
      {oid::countryName, asn1::printableString, "", "31 09 30 07 06 03 55 04 06 13 00"},
      {oid::emailAddress, asn1::ia5String, "", "31 0F 30 0D 06 09 2A 86 48 86 F7 0D 01 09 01 16 00"},
      {oid::commonName, asn1::utf8String, "TizenSDK",
       "31 11 30 0F 06 03 55 04 03 0C 08 54 69 7A 65 6E 53 44 4B"},
      // Bytes are copied as they are, UTF-8 included.
      {oid::commonName, asn1::utf8String, "\xC3\xA7", "31 0B 30 09 06 03 55 04 03 0C 02 C3 A7"},
  };
  for (const auto& c : cases) EXPECT_EQ(hex(buildRDN(c.oid, c.tag, c.value)), c.der) << c.value;
}

TEST(BuildRDN, LongValueTakesLongLengthsAtEveryLevel) {
  std::string rdn = buildRDN(oid::emailAddress, asn1::ia5String, std::string(200, 'a'));
  // value 200 -> 16 81 C8; sequence 11 + 203 = 214 -> 30 81 D6; set 217 -> 31 81 D9.
  EXPECT_EQ(hex(rdn.substr(0, 3)), "31 81 D9");
  EXPECT_EQ(hex(rdn.substr(3, 3)), "30 81 D6");
  // Offset 17 skips two 3-byte headers and the 11-byte identifier element.
  EXPECT_EQ(hex(rdn.substr(17, 3)), "16 81 C8");
}

TEST(ObjectIdentifiers, EncodeTheirDottedNumbers) {
  struct {
    std::string_view content;
    std::string der;
  } cases[] = {
      {oid::commonName, "06 03 55 04 03"},
      {oid::organizationalUnitName, "06 03 55 04 0B"},
      {oid::organizationName, "06 03 55 04 0A"},
      {oid::localityName, "06 03 55 04 07"},
      {oid::stateOrProvinceName, "06 03 55 04 08"},
      {oid::countryName, "06 03 55 04 06"},
      {oid::emailAddress, "06 09 2A 86 48 86 F7 0D 01 09 01"},
      {oid::subjectAltName, "06 03 55 1D 11"},
      {oid::extensionRequest, "06 09 2A 86 48 86 F7 0D 01 09 0E"},
      {oid::sha512WithRSAEncryption, "06 09 2A 86 48 86 F7 0D 01 01 0D"},
  };
  // Wrapping adds the length byte, so a constant declared with the wrong size fails here as well
  // as one with wrong bytes.
  for (const auto& c : cases) EXPECT_EQ(hex(derTag(asn1::objectIdentifier, c.content)), c.der);
}

}  // namespace
}  // namespace dorvel::signer
