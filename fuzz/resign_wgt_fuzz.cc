// The package rewrite on mutated ZIP archives: libzip reads them, the
// signature is rewritten, the writer builds the new archive.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz/signing_key.h"
#include "signer/resign_wgt.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dorvel;
  const std::string_view package(reinterpret_cast<const char*>(data), size);
  auto out = signer::resignWGT(package, fuzz::caPem, fuzz::signingKey(), fuzz::distributorPem);
  if (out) {
    // What the writer made must read back: it goes through the rewrite again.
    auto again = signer::resignWGT(*out, fuzz::caPem, fuzz::signingKey(), fuzz::distributorPem);
    if (!again) std::abort();
  }
  return 0;
}
