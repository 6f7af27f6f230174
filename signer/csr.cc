/*
 * Builds the signing request from the inside out, because an element's length is known only when
 * its content is finished. generateDistributorCSR cleans its inputs, assembles the part to be
 * signed from the helpers' output, signs those bytes, and wraps them with algorithm and signature
 * as PEM. Key and signing errors are passed on unchanged.
 */
#include "signer/csr.h"

#include <openssl/x509.h>

#include "signer/crypto.h"
#include "signer/der.h"
#include "signer/text.h"

namespace dorvel::signer {
namespace {

// DER SubjectPublicKeyInfo of the key's public half (RFC 5280).
std::expected<std::string, std::string> subjectPublicKeyInfo(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  // Given a null pointer, i2d_PUBKEY allocates the buffer, which is why it is released with
  // OPENSSL_free. A null key takes the same error path as a failed encoding.
  int len = key ? i2d_PUBKEY(key, &der) : -1;
  if (len <= 0) return std::unexpected(opensslError("public key encoding failed"));
  std::string out(reinterpret_cast<const char*>(der), static_cast<std::size_t>(len));
  OPENSSL_free(der);
  return out;
}

// The subject: CN TizenSDK, five empty attributes, then the e-mail. The
// service expects exactly this layout.
std::string subjectName(std::string_view email) {
  // Each attribute sits in a SET of its own, so their order here is the order in the request.
  return derTag(asn1::sequence, concat({
                                    buildRDN(oid::commonName, asn1::utf8String, "TizenSDK"),
                                    buildRDN(oid::organizationalUnitName, asn1::utf8String, ""),
                                    buildRDN(oid::organizationName, asn1::utf8String, ""),
                                    buildRDN(oid::localityName, asn1::utf8String, ""),
                                    buildRDN(oid::stateOrProvinceName, asn1::utf8String, ""),
                                    buildRDN(oid::countryName, asn1::printableString, ""),
                                    buildRDN(oid::emailAddress, asn1::ia5String, email),
                                }));
}

// [0] { Attribute extensionRequest { Extensions { subjectAltName with an
// empty package id URI and the device id URI } } }.
std::string requestAttributes(std::string_view duid) {
  std::string deviceURI = concat({"URN:tizen:deviceid=", duid});
  std::string names = derTag(asn1::sequence, concat({derTag(asn1::uriName, "URN:tizen:packageid="),
                                                     derTag(asn1::uriName, deviceURI)}));
  // The critical flag is left out because DER omits a value equal to its default, here false.
  std::string extension = derTag(asn1::sequence, concat({derTag(asn1::objectIdentifier, oid::subjectAltName),
                                                         derTag(asn1::octetString, names)}));
  std::string extensions = derTag(asn1::sequence, extension);
  std::string attribute = derTag(asn1::sequence, concat({derTag(asn1::objectIdentifier, oid::extensionRequest),
                                                         derTag(asn1::set, extensions)}));
  // The [0] tag replaces the SET tag, so no further SET goes around the attribute.
  return derTag(asn1::attributes, attribute);
}

std::string pemArmour(std::string_view der) {
  std::string b64 = base64(der);
  std::string out = "-----BEGIN CERTIFICATE REQUEST-----\n";
  // append stops at the end of the text: 100 characters give lines of 64 and 36, and 128 give two
  // full lines with no empty one.
  for (std::size_t i = 0; i < b64.size(); i += 64) {
    out.append(b64, i, 64);
    out.push_back('\n');
  }
  out += "-----END CERTIFICATE REQUEST-----\n";
  return out;
}

}  // namespace

std::expected<std::string, std::string> generateDistributorCSR(EVP_PKEY* key, std::string_view email,
                                                               std::string_view duid) {
  // Trimming comes before the check so that a DUID of spaces counts as empty. An e-mail that trims
  // to nothing is accepted.
  duid = trimSpace(duid);
  if (duid.empty()) return std::unexpected(std::string("TV DUID boş olamaz"));
  email = trimSpace(email);

  auto spki = subjectPublicKeyInfo(key);
  if (!spki) return std::unexpected(spki.error());
  // The first three bytes are INTEGER 0, the version; the explicit length keeps the zero byte,
  // which would otherwise end the string.
  std::string info = derTag(asn1::sequence, concat({std::string_view("\x02\x01\x00", 3), subjectName(email), *spki,
                                                    requestAttributes(duid)}));
  // The signature covers exactly these bytes, so info must go into the request unchanged.
  auto signature = signSHA512(key, info);
  if (!signature) return std::unexpected(signature.error());

  std::string algorithm = derTag(asn1::sequence, concat({derTag(asn1::objectIdentifier, oid::sha512WithRSAEncryption),
                                                         derTag(asn1::null, "")}));
  // The leading zero byte of a BIT STRING says that no bits of the last byte are unused.
  std::string request = derTag(asn1::sequence, concat({info, algorithm,
                                                       derTag(asn1::bitString, concat({std::string_view("\0", 1),
                                                                                       *signature}))}));
  return pemArmour(request);
}

}  // namespace dorvel::signer
