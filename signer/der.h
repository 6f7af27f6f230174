// A tiny DER writer (ITU-T X.690), just enough for the distributor request.
// Byte strings are std::string holding raw bytes.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace dorvel::signer {

namespace asn1 {
inline constexpr std::uint8_t integer = 0x02;
inline constexpr std::uint8_t bitString = 0x03;
inline constexpr std::uint8_t octetString = 0x04;
inline constexpr std::uint8_t null = 0x05;
inline constexpr std::uint8_t objectIdentifier = 0x06;
inline constexpr std::uint8_t utf8String = 0x0C;
inline constexpr std::uint8_t printableString = 0x13;
inline constexpr std::uint8_t ia5String = 0x16;
inline constexpr std::uint8_t sequence = 0x30;
inline constexpr std::uint8_t set = 0x31;
inline constexpr std::uint8_t uriName = 0x86;     // [6] IMPLICIT IA5String in a GeneralName
inline constexpr std::uint8_t attributes = 0xA0;  // [0] of CertificationRequestInfo
}  // namespace asn1

// Content bytes (no tag, no length) of the object identifiers in use.
namespace oid {
inline constexpr std::string_view commonName{"\x55\x04\x03", 3};
inline constexpr std::string_view organizationalUnitName{"\x55\x04\x0B", 3};
inline constexpr std::string_view organizationName{"\x55\x04\x0A", 3};
inline constexpr std::string_view localityName{"\x55\x04\x07", 3};
inline constexpr std::string_view stateOrProvinceName{"\x55\x04\x08", 3};
inline constexpr std::string_view countryName{"\x55\x04\x06", 3};
inline constexpr std::string_view emailAddress{"\x2A\x86\x48\x86\xF7\x0D\x01\x09\x01", 9};
inline constexpr std::string_view subjectAltName{"\x55\x1D\x11", 3};
inline constexpr std::string_view extensionRequest{"\x2A\x86\x48\x86\xF7\x0D\x01\x09\x0E", 9};
inline constexpr std::string_view sha512WithRSAEncryption{"\x2A\x86\x48\x86\xF7\x0D\x01\x01\x0D", 9};
}  // namespace oid

// One element: tag, length, content. The length takes one byte up to 127,
// 0x81 and one byte up to 255, 0x82 and two bytes up to 65,535; longer
// contents (never reached by a request) take the 0x83/0x84 long forms.
std::string derTag(std::uint8_t tag, std::string_view content);

// The parts joined in order, nothing between them.
std::string concat(std::initializer_list<std::string_view> parts);

// SET { SEQUENCE { OBJECT IDENTIFIER oidContent, value under stringTag } }.
// The value's bytes are copied as they are; empty gives (stringTag, 00).
std::string buildRDN(std::string_view oidContent, std::uint8_t stringTag, std::string_view value);

}  // namespace dorvel::signer
