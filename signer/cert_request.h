// The request to Samsung's distributor-certificate service.
#pragma once

#include <chrono>
#include <expected>
#include <string>

namespace dorvel::signer {

// Uploads the request and returns the certificate's PEM text (the answer's
// first certificate block alone, firstCertificatePEM), or the user-facing
// error. Goes to the build's certificate host over HTTPS.
// Blocks the calling thread for at most 40 s and reads at most 1 MiB of
// answer; any thread may call it. A libcurl that refuses one of the
// request's options (one older than 7.85 has no CURLOPT_PROTOCOLS_STR) makes
// it fail before anything is sent, with "HTTP client refused <option>: "
// and libcurl's text.
std::expected<std::string, std::string> fetchDistributorCert(const std::string& accessToken,
                                                             const std::string& userID,
                                                             const std::string& csrPem);

// Where a certificate request goes. The production values come from
// productionCertService(); tests point it at a loopback server.
struct certService {
  std::string baseURL;             // "https://host[:port]", no trailing slash
  std::string caBundle;            // PEM file of trusted roots; empty: the system's
  std::chrono::milliseconds timeout;  // for the whole exchange
};

// "https://" + the build's certificate host, the system's roots, 40 s.
certService productionCertService();

// fetchDistributorCert against `service`.
std::expected<std::string, std::string> fetchDistributorCertFrom(const certService& service,
                                                                 const std::string& accessToken,
                                                                 const std::string& userID,
                                                                 const std::string& csrPem);

// The multipart/form-data body of the request (boundary "*****"), byte for
// byte as the service expects it; the values go in unescaped.
std::string certRequestBody(const std::string& accessToken, const std::string& userID,
                            const std::string& csrPem);

// Content-Type header value that goes with certRequestBody.
inline constexpr const char* certRequestContentType = "multipart/form-data; boundary=\"*****\"";

}  // namespace dorvel::signer
