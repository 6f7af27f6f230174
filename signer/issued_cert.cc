#include "signer/issued_cert.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <vector>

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

std::string firstCertificatePEM(std::string_view answer) {
  constexpr std::string_view begin = "-----BEGIN CERTIFICATE-----", end = "-----END CERTIFICATE-----";
  const std::size_t from = answer.find(begin);
  if (from == std::string_view::npos) return "";
  const std::size_t to = answer.find(end, from + begin.size());
  if (to == std::string_view::npos) return "";
  std::string out;
  for (char c : answer.substr(from, to + end.size() - from))
    if (c != '\r') out.push_back(c);
  out.push_back('\n');
  return out;
}

std::expected<void, std::string> checkCertDeviceID(std::string_view certPem, std::string_view duid) {
  x509Ptr cert = readCert(certPem);
  auto refuseFor = [](std::string_view details) {
    std::string out(certNotForThisTV);
    out += '\n';
    out += details;
    return std::unexpected(std::move(out));
  };
  if (!cert) return refuseFor(opensslError("Samsung'un gönderdiği sertifika okunamadı"));
  std::vector<std::string> ids;
  auto* names =
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert.get(), NID_subject_alt_name, nullptr, nullptr));
  constexpr std::string_view prefix = "URN:tizen:deviceid=";
  for (int i = 0; names && i < sk_GENERAL_NAME_num(names); ++i) {
    const GENERAL_NAME* g = sk_GENERAL_NAME_value(names, i);
    if (g->type != GEN_URI) continue;
    const ASN1_STRING* s = g->d.uniformResourceIdentifier;
    std::string_view uri(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                         static_cast<std::size_t>(ASN1_STRING_length(s)));
    if (uri.starts_with(prefix)) ids.emplace_back(uri.substr(prefix.size()));
  }
  GENERAL_NAMES_free(names);
  opensslError("");  // an absent extension leaves nothing to report
  for (const std::string& id : ids)
    if (id == duid) return {};
  std::string details = "sertifikadaki TV kimlikleri (DUID): ";
  for (std::size_t i = 0; i < ids.size(); ++i) details += (i ? ", " : "") + ids[i];
  if (ids.empty()) details += "yok";
  details += "; bu TV: ";
  details += duid;
  return refuseFor(details);
}

}  // namespace dorvel::signer
