#include "signer/cert_age.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

namespace dorvel::signer {

std::optional<std::chrono::seconds> certificateAge(std::string_view pem,
                                                   std::chrono::system_clock::time_point now) {
  std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                               BIO_free);
  if (!in) return std::nullopt;
  std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr),
                                                   X509_free);
  if (!cert) {
    ERR_clear_error();
    return std::nullopt;
  }
  const time_t t = std::chrono::system_clock::to_time_t(now);
  std::unique_ptr<ASN1_TIME, decltype(&ASN1_TIME_free)> at(ASN1_TIME_set(nullptr, t), ASN1_TIME_free);
  if (!at) return std::nullopt;
  int days = 0, secs = 0;
  if (ASN1_TIME_diff(&days, &secs, X509_get0_notBefore(cert.get()), at.get()) != 1) return std::nullopt;
  return std::chrono::seconds(static_cast<long long>(days) * 86400 + secs);
}

}  // namespace dorvel::signer
