// OpenSSL helpers of the simulated Samsung services: loading the test CAs,
// minting the TLS server certificate and issuing distributor certificates
// the way the real certificate service does.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace samsungsim {

struct x509Free {
  void operator()(X509* p) const { X509_free(p); }
};
struct keyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using x509Ptr = std::unique_ptr<X509, x509Free>;
using keyPtr = std::unique_ptr<EVP_PKEY, keyFree>;

// A certificate with the key that signs with it.
struct issuer {
  x509Ptr cert;
  keyPtr key;
};

// Loads a PEM certificate and a PEM private key (any form OpenSSL reads).
std::expected<issuer, std::string> loadIssuer(const std::string& certPath, const std::string& keyPath);

// Loads a PEM certificate file that may hold a chain (leaf first).
std::expected<std::vector<x509Ptr>, std::string> loadChain(const std::string& path);
std::expected<keyPtr, std::string> loadKey(const std::string& path);

// A fresh P-256 key and a TLS server certificate for `names` (DNS names or
// IPv4 literals), signed by `ca`, valid from one day ago for one year.
std::expected<issuer, std::string> mintServerCert(const issuer& ca, const std::vector<std::string>& names);

// Checks a PEM certificate request (its signature included) and issues a
// distributor certificate for its key (for `subjectKey` instead, when
// given): the request's subject and subject alternative names, CA:FALSE,
// digitalSignature, one year from now, sha512 by `ca`. The PEM text of the
// certificate, or why the request was refused. With `deviceID`, the one
// device id named instead of the request's ("URN:tizen:deviceid=" it).
std::expected<std::string, std::string> issueDistributor(const issuer& ca, const std::string& csrPem,
                                                         EVP_PKEY* subjectKey = nullptr,
                                                         const std::string& deviceID = "");

// The PEM text of a certificate.
std::string toPem(X509* cert);

// A fresh RSA-2048 key and a self-signed CA certificate named `name`,
// valid from one day ago for two years.
std::expected<issuer, std::string> mintCA(const X509_NAME* name);

// A fresh RSA-2048 key.
std::expected<keyPtr, std::string> newRSAKey();

// The last OpenSSL error as text (and the queue emptied).
std::string sslError();

}  // namespace samsungsim
