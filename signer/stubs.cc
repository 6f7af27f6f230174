// Placeholder until the signing unit lands.
#include "signer/cert_request.h"
#include "signer/csr.h"
#include "signer/key.h"
#include "signer/resign_wgt.h"

namespace dorvel::signer {

// The error stops issueDistributor at its first check. It then returns an empty certPem, on which
// Signature1::SetUpTestSuite fails before it fills key.
std::expected<privateKey, std::string> newDistributorKey() {
  return std::unexpected(std::string("not implemented"));
}
// The parameters are unnamed because the body reads none of them; a null key gives the same error
// as a usable one.
std::expected<std::string, std::string> generateDistributorCSR(EVP_PKEY*, std::string_view, std::string_view) {
  return std::unexpected(std::string("not implemented"));
}
std::expected<std::string, std::string> fetchDistributorCert(const std::string&, const std::string&,
                                                             const std::string&) {
  return std::unexpected(std::string("not implemented"));
}
std::expected<std::string, std::string> resignWGT(std::string_view, std::string_view, EVP_PKEY*,
                                                  std::string_view) {
  return std::unexpected(std::string("not implemented"));
}

}  // namespace dorvel::signer
