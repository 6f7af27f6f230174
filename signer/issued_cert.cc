#include "signer/issued_cert.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

#include "signer/crypto.h"

namespace dorvel::signer {
namespace {

struct bioFree {
  void operator()(BIO* p) const { BIO_free(p); }
};
struct x509Free {
  void operator()(X509* p) const { X509_free(p); }
};
struct reqFree {
  void operator()(X509_REQ* p) const { X509_REQ_free(p); }
};
using bioPtr = std::unique_ptr<BIO, bioFree>;
using x509Ptr = std::unique_ptr<X509, x509Free>;
using reqPtr = std::unique_ptr<X509_REQ, reqFree>;

bioPtr reader(std::string_view pem) { return bioPtr(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()))); }

x509Ptr readCert(std::string_view pem) {
  auto in = reader(pem);
  return x509Ptr(in ? PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr) : nullptr);
}

// The name as one RFC 2253 line, UTF-8 kept as it is.
std::string nameText(const X509_NAME* name) {
  bioPtr out(BIO_new(BIO_s_mem()));
  if (!out || X509_NAME_print_ex(out.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) < 0) return "?";
  char* data = nullptr;
  long n = BIO_get_mem_data(out.get(), &data);
  return std::string(data, static_cast<std::size_t>(n));
}

// The reasons are built by appending: GCC 12 at -O3 reports a false
// -Wrestrict overlap inside the inlined insert of `"…" + std::string`.
std::unexpected<std::string> refuse(std::string_view reason, std::string_view name = {}) {
  std::string out(issuedCertUnusable);
  out += '\n';
  out += reason;
  out += name;
  return std::unexpected(std::move(out));
}

}  // namespace

std::expected<void, std::string> checkIssuedCert(std::string_view certPem, std::string_view caPem,
                                                 std::string_view csrPem) {
  x509Ptr cert = readCert(certPem);
  if (!cert) return refuse(opensslError("Samsung'un gönderdiği sertifika okunamadı"));
  x509Ptr ca = readCert(caPem);
  if (!ca) return refuse(opensslError("gömülü sertifika yetkilisi okunamadı"));
  auto in = reader(csrPem);
  reqPtr csr(in ? PEM_read_bio_X509_REQ(in.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!csr) return refuse(opensslError("sertifika isteği okunamadı"));

  const X509_NAME* issuer = X509_get_issuer_name(cert.get());
  const X509_NAME* caName = X509_get_subject_name(ca.get());
  if (X509_NAME_cmp(issuer, caName) != 0) {
    std::string reason = "sertifikayı veren: ";
    reason += nameText(issuer);
    reason += "; beklenen: ";
    return refuse(reason, nameText(caName));
  }
  EVP_PKEY* caKey = X509_get0_pubkey(ca.get());
  if (caKey == nullptr || X509_verify(cert.get(), caKey) != 1) {
    opensslError("");  // the reason is ours; the queue is emptied
    return refuse("sertifika, aynı adı taşıyan başka bir yetkilinin anahtarıyla imzalanmış: ", nameText(caName));
  }
  EVP_PKEY* certKey = X509_get0_pubkey(cert.get());
  EVP_PKEY* csrKey = X509_REQ_get0_pubkey(csr.get());
  if (certKey == nullptr || csrKey == nullptr || EVP_PKEY_eq(certKey, csrKey) != 1) {
    opensslError("");
    return refuse("sertifikadaki açık anahtar, sertifika isteğindeki anahtar değil");
  }
  return {};
}

}  // namespace dorvel::signer
