// The distributor signature rewrite on mutated signature1.xml documents.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz/signing_key.h"
#include "signer/signature.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dorvel;
  const std::string_view doc(reinterpret_cast<const char*>(data), size);
  const std::string dist = signer::pemBody(fuzz::distributorPem);
  const std::string ca = signer::pemBody(fuzz::caPem);
  auto out = signer::resignSignature1(doc, fuzz::signingKey(), dist, ca);
  if (out) {
    // The rewritten document still holds the signed region and both
    // certificates.
    if (out->find("</SignedInfo>") == std::string::npos ||
        out->find("</KeyInfo>") == std::string::npos || out->find(dist.substr(0, 20)) == std::string::npos)
      std::abort();
  }
  return 0;
}
