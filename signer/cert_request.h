// The request to Samsung's distributor-certificate service.
#pragma once

#include <expected>
#include <string>

namespace dorvel::signer {

// Uploads the request and returns the certificate's PEM text, or the
// user-facing error. Goes to the build's certificate host over HTTPS.
std::expected<std::string, std::string> fetchDistributorCert(const std::string& accessToken,
                                                             const std::string& userID,
                                                             const std::string& csrPem);

}  // namespace dorvel::signer
