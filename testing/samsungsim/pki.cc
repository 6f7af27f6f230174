/*
 * Builds, reads and signs X.509 certificates with OpenSSL for the simulated services. loadIssuer
 * joins what loadChain and loadKey read into a certificate with its matching key, and mintCA makes
 * such a pair from nothing; either pair can sign through mintServerCert and issueDistributor. The
 * minting functions fill in a blank certificate and sign it last, because the signature covers the
 * whole content. Failures come back as text, mostly taken from OpenSSL's error queue by sslError,
 * and owning pointers release the OpenSSL objects on early returns.
 */
#include "pki.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

namespace samsungsim {
namespace {

struct bioFree {
  void operator()(BIO* p) const { BIO_free(p); }
};
struct reqFree {
  void operator()(X509_REQ* p) const { X509_REQ_free(p); }
};
// Frees the extensions together with the stack that lists them, since X509_REQ_get_extensions
// hands over both.
struct extsFree {
  void operator()(STACK_OF(X509_EXTENSION)* p) const { sk_X509_EXTENSION_pop_free(p, X509_EXTENSION_free); }
};
struct extFree {
  void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
};
struct bnFree {
  void operator()(BIGNUM* p) const { BN_free(p); }
};
using bioPtr = std::unique_ptr<BIO, bioFree>;
using reqPtr = std::unique_ptr<X509_REQ, reqFree>;
using extPtr = std::unique_ptr<X509_EXTENSION, extFree>;

bool setRandomSerial(X509* cert) {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return false;
  // Clearing the top bit keeps the DER integer from reading as negative, and setting the next one
  // stops it from shrinking: 0xFF becomes 0x7F and 0x00 becomes 0x40, so the serial takes 16 bytes
  // whatever was drawn.
  bytes[0] = (bytes[0] & 0x3F) | 0x40;  // positive, full length
  std::unique_ptr<BIGNUM, bnFree> bn(BN_bin2bn(bytes, sizeof bytes, nullptr));
  return bn && BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert)) != nullptr;
}

// Builds the extension from OpenSSL's configuration text form. X509_add_ext appends a copy
// (position -1 means the end), so the extension made here is still freed on return. A value such
// as "hash" is worked out from the certificate named in `ctx`.
bool addExt(X509* cert, X509V3_CTX* ctx, int nid, const char* value) {
  extPtr ext(X509V3_EXT_conf_nid(nullptr, ctx, nid, value));
  return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}


}  // namespace

std::string toPem(X509* cert) {
  bioPtr out(BIO_new(BIO_s_mem()));
  if (!out || PEM_write_bio_X509(out.get(), cert) != 1) return {};
  char* data = nullptr;
  long n = BIO_get_mem_data(out.get(), &data);
  // The bytes belong to the BIO, so they are copied into the string before it is freed.
  return std::string(data, static_cast<std::size_t>(n));
}

// Takes the earliest queued error, usually the one nearest the cause when a call raises several,
// and drops the rest so that they are not reported for a later failure.
std::string sslError() {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return "unknown OpenSSL error";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

std::expected<std::vector<x509Ptr>, std::string> loadChain(const std::string& path) {
  bioPtr in(BIO_new_file(path.c_str(), "r"));
  if (!in) return std::unexpected(path + ": " + sslError());
  std::vector<x509Ptr> chain;
  while (X509* c = PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr)) chain.emplace_back(c);
  ERR_clear_error();  // the end of the file reads as an error
  if (chain.empty()) return std::unexpected(path + ": no certificate");
  return chain;
}

std::expected<keyPtr, std::string> loadKey(const std::string& path) {
  bioPtr in(BIO_new_file(path.c_str(), "r"));
  if (!in) return std::unexpected(path + ": " + sslError());
  keyPtr key(PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr));
  if (!key) return std::unexpected(path + ": " + sslError());
  return key;
}

std::expected<issuer, std::string> loadIssuer(const std::string& certPath, const std::string& keyPath) {
  auto chain = loadChain(certPath);
  if (!chain) return std::unexpected(chain.error());
  auto key = loadKey(keyPath);
  if (!key) return std::unexpected(key.error());
  // The key must belong to the first certificate in the file; the remaining ones are dropped.
  if (X509_check_private_key(chain->front().get(), key->get()) != 1) {
    return std::unexpected(keyPath + " does not belong to " + certPath);
  }
  return issuer{std::move(chain->front()), std::move(*key)};
}

// `names` must not be empty, since its first entry becomes the common name, while all entries go
// into the subject alternative names. The returned pair holds the new certificate and its own key,
// not those of `ca`.
std::expected<issuer, std::string> mintServerCert(const issuer& ca, const std::vector<std::string>& names) {
  keyPtr key(EVP_EC_gen("P-256"));
  x509Ptr cert(X509_new());
  if (!key || !cert) return std::unexpected(sslError());
  X509_set_version(cert.get(), X509_VERSION_3);
  if (!setRandomSerial(cert.get())) return std::unexpected(sslError());
  // This is the certificate's internal name object, so the entries added below change the
  // certificate directly.
  X509_NAME* subject = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>("Samsung simulator"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(names.front().c_str()), -1, -1, 0);
  X509_set_issuer_name(cert.get(), X509_get_subject_name(ca.cert.get()));
  // Starting 86400 seconds in the past lets a client whose clock runs up to a day behind accept
  // the certificate.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -86400);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 365L * 86400);
  X509_set_pubkey(cert.get(), key.get());

  std::string san;
  for (const auto& n : names) {
    in_addr a{};
    if (!san.empty()) san += ",";
    san += (inet_pton(AF_INET, n.c_str(), &a) == 1 ? "IP:" : "DNS:") + n;
  }
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, ca.cert.get(), cert.get(), nullptr, nullptr, 0);
  if (!addExt(cert.get(), &ctx, NID_basic_constraints, "CA:FALSE") ||
      !addExt(cert.get(), &ctx, NID_key_usage, "critical,digitalSignature,keyEncipherment") ||
      !addExt(cert.get(), &ctx, NID_ext_key_usage, "serverAuth") ||
      !addExt(cert.get(), &ctx, NID_subject_alt_name, san.c_str())) {
    return std::unexpected(sslError());
  }
  if (X509_sign(cert.get(), ca.key.get(), EVP_sha256()) == 0) return std::unexpected(sslError());
  return issuer{std::move(cert), std::move(key)};
}

std::expected<keyPtr, std::string> newRSAKey() {
  keyPtr key(EVP_RSA_gen(2048));
  if (!key) return std::unexpected(sslError());
  return key;
}

std::expected<issuer, std::string> mintCA(const X509_NAME* name) {
  auto key = newRSAKey();
  if (!key) return std::unexpected(key.error());
  x509Ptr cert(X509_new());
  if (!cert) return std::unexpected(sslError());
  X509_set_version(cert.get(), X509_VERSION_3);
  if (!setRandomSerial(cert.get())) return std::unexpected(sslError());
  X509_set_subject_name(cert.get(), name);
  X509_set_issuer_name(cert.get(), name);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -86400);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 2 * 365L * 86400);
  X509_set_pubkey(cert.get(), key->get());
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
  if (!addExt(cert.get(), &ctx, NID_basic_constraints, "critical,CA:TRUE") ||
      !addExt(cert.get(), &ctx, NID_key_usage, "critical,keyCertSign,cRLSign")) {
    return std::unexpected(sslError());
  }
  if (X509_sign(cert.get(), key->get(), EVP_sha512()) == 0) return std::unexpected(sslError());
  return issuer{std::move(cert), std::move(*key)};
}

std::expected<std::string, std::string> issueDistributor(const issuer& ca, const std::string& csrPem,
                                                         EVP_PKEY* subjectKey, const std::string& deviceID) {
  // The BIO reads csrPem in place without copying it, so the string must outlive the BIO.
  bioPtr in(BIO_new_mem_buf(csrPem.data(), static_cast<int>(csrPem.size())));
  reqPtr req(in ? PEM_read_bio_X509_REQ(in.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!req) return std::unexpected("csr is not a PEM certificate request: " + sslError());
  keyPtr pub(X509_REQ_get_pubkey(req.get()));
  if (!pub) return std::unexpected("csr has no usable public key: " + sslError());
  // The signature shows that the requester holds the private key for the public key in the
  // request. It is checked against the request's own key even when `subjectKey` is to replace that
  // key in the certificate.
  if (X509_REQ_verify(req.get(), pub.get()) != 1) {
    return std::unexpected("csr signature does not verify: " + sslError());
  }

  x509Ptr cert(X509_new());
  if (!cert) return std::unexpected(sslError());
  X509_set_version(cert.get(), X509_VERSION_3);
  if (!setRandomSerial(cert.get())) return std::unexpected(sslError());
  X509_set_subject_name(cert.get(), X509_REQ_get_subject_name(req.get()));
  X509_set_issuer_name(cert.get(), X509_get_subject_name(ca.cert.get()));
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 365L * 86400);
  // Has to come before the extensions, because the "hash" key identifier is computed from the
  // public key already set in the certificate.
  X509_set_pubkey(cert.get(), subjectKey != nullptr ? subjectKey : pub.get());

  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, ca.cert.get(), cert.get(), nullptr, nullptr, 0);
  if (!addExt(cert.get(), &ctx, NID_basic_constraints, "CA:FALSE") ||
      !addExt(cert.get(), &ctx, NID_key_usage, "critical,digitalSignature") ||
      !addExt(cert.get(), &ctx, NID_subject_key_identifier, "hash")) {
    return std::unexpected(sslError());
  }
  std::unique_ptr<STACK_OF(X509_EXTENSION), extsFree> exts(X509_REQ_get_extensions(req.get()));
  bool haveSan = false;
  if (!deviceID.empty()) {
    if (!addExt(cert.get(), &ctx, NID_subject_alt_name, ("URI:URN:tizen:deviceid=" + deviceID).c_str()))
      return std::unexpected(sslError());
    haveSan = true;
  }
  // Runs only without a `deviceID`, so the two sources of names are never mixed. Of the requested
  // extensions just the subject alternative names are carried over; a request for CA:TRUE, for
  // example, is ignored. X509_add_ext copies, so `exts` still owns its entries.
  for (int i = 0; exts && deviceID.empty() && i < sk_X509_EXTENSION_num(exts.get()); ++i) {
    X509_EXTENSION* ext = sk_X509_EXTENSION_value(exts.get(), i);
    if (OBJ_obj2nid(X509_EXTENSION_get_object(ext)) != NID_subject_alt_name) continue;
    if (X509_add_ext(cert.get(), ext, -1) != 1) return std::unexpected(sslError());
    haveSan = true;
  }
  if (!haveSan) return std::unexpected("csr asks for no subject alternative names (device ids)");
  if (X509_sign(cert.get(), ca.key.get(), EVP_sha512()) == 0) return std::unexpected(sslError());
  std::string pem = toPem(cert.get());
  if (pem.empty()) return std::unexpected(sslError());
  return pem;
}

}  // namespace samsungsim
