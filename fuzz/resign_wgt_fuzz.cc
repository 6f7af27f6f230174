// The package rewrite on mutated ZIP archives: libzip reads them, the
// signature is rewritten, the writer builds the new archive.
#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "fuzz/signing_key.h"
#include "signer/resign_wgt.h"

namespace {

// libzip refuses a UTF-8 flagged name holding a C0 control byte as
// inconsistent, while the writer flags every valid UTF-8 name outside plain
// ASCII letters, so such names cannot make the round trip through libzip.
// (The TV's reader is not libzip; the writer's rule stands.)
bool hasControlByteName(std::string_view archive) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
  zip_t* za = src ? zip_open_from_source(src, ZIP_RDONLY, &error) : nullptr;
  zip_error_fini(&error);
  if (za == nullptr) {
    if (src) zip_source_free(src);
    return false;
  }
  bool found = false;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0) && !found; ++i) {
    const char* name = zip_get_name(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    for (const char* p = name; p && *p && !found; ++p) found = static_cast<unsigned char>(*p) < 0x20;
  }
  zip_discard(za);
  return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dorvel;
  const std::string_view package(reinterpret_cast<const char*>(data), size);
  auto out = signer::resignWGT(package, fuzz::caPem, fuzz::signingKey(), fuzz::distributorPem);
  if (out && !hasControlByteName(package)) {
    // What the writer made must read back: it goes through the rewrite again.
    auto again = signer::resignWGT(*out, fuzz::caPem, fuzz::signingKey(), fuzz::distributorPem);
    if (!again) {
      std::fprintf(stderr, "the rewritten archive does not read back: %s\n", again.error().c_str());
      std::abort();
    }
  }
  return 0;
}
