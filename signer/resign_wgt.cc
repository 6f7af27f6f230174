#include "signer/resign_wgt.h"

#include <zip.h>

#include <algorithm>
#include <memory>

#include "signer/signature.h"
#include "signer/zip_writer.h"

namespace dorvel::signer {
namespace {

struct archiveCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct entryCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
struct sourceFreer {
  void operator()(zip_source_t* s) const { zip_source_free(s); }
};
using archive = std::unique_ptr<zip_t, archiveCloser>;

std::string errorText(zip_error_t* error) {
  std::string text = zip_error_strerror(error);
  zip_error_fini(error);
  return text;
}

// The package bytes as a read-only archive, borrowed, not copied.
std::expected<archive, std::string> openArchive(std::string_view bytes) {
  zip_error_t error;
  zip_error_init(&error);
  // libzip would open zero bytes as a new, empty archive; a package of zero
  // bytes is no archive.
  if (bytes.empty()) {
    zip_error_set(&error, ZIP_ER_NOZIP, 0);
    return std::unexpected(errorText(&error));
  }
  std::unique_ptr<zip_source_t, sourceFreer> source(zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error));
  if (!source) return std::unexpected(errorText(&error));
  zip_t* za = zip_open_from_source(source.get(), ZIP_RDONLY, &error);
  if (za == nullptr) return std::unexpected(errorText(&error));
  source.release();  // the archive owns it now
  zip_error_fini(&error);
  return archive(za);
}

// The whole uncompressed content of entry `index`. libzip checks the CRC-32
// when the last byte has been read.
std::expected<std::string, std::string> readEntry(zip_t* za, zip_uint64_t index) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(za, index, 0, &st) != 0) return std::unexpected(std::string(zip_strerror(za)));
  std::unique_ptr<zip_file_t, entryCloser> file(zip_fopen_index(za, index, 0));
  if (!file) return std::unexpected(std::string(zip_strerror(za)));
  std::string content;
  // The declared size is only a hint: never trust it for a big allocation.
  if ((st.valid & ZIP_STAT_SIZE) != 0) content.reserve(std::min<zip_uint64_t>(st.size, 64u << 20));
  char buf[1 << 16];
  for (;;) {
    zip_int64_t n = zip_fread(file.get(), buf, sizeof buf);
    if (n < 0) return std::unexpected(std::string(zip_file_strerror(file.get())));
    if (n == 0) break;
    content.append(buf, static_cast<std::size_t>(n));
  }
  return content;
}

}  // namespace

std::expected<std::string, std::string> resignWGT(std::string_view package, std::string_view caPem,
                                                  EVP_PKEY* key, std::string_view distributorPem) {
  auto za = openArchive(package);
  if (!za) return std::unexpected(za.error());

  zip_int64_t count = zip_get_num_entries(za->get(), 0);
  // Level 5 output with data descriptors runs a little larger than a
  // package packed at a higher level; room for that avoids doubling the
  // buffer near its end.
  zipWriter writer(package.size() + package.size() / 16 + 65536);
  bool signatureFound = false;
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    auto content = readEntry(za->get(), index);
    if (!content) return std::unexpected(content.error());
    // Raw bytes of the name, as stored: no code page conversion.
    const char* name = zip_get_name(za->get(), index, ZIP_FL_ENC_RAW);
    if (name == nullptr) return std::unexpected(std::string(zip_strerror(za->get())));
    std::string_view entryName(name);

    if (entryName == "signature1.xml") {
      std::string distributorBody = pemBody(distributorPem);
      std::string caBody = pemBody(caPem);
      auto resigned = resignSignature1(*content, key, distributorBody, caBody);
      if (!resigned) return std::unexpected(resigned.error());
      *content = std::move(*resigned);
      signatureFound = true;
    }
    if (auto added = writer.add(entryName, *content); !added) return std::unexpected(added.error());
  }
  auto out = writer.finish();
  if (!out) return std::unexpected(out.error());
  if (!signatureFound) return std::unexpected(std::string("paket içinde signature1.xml bulunamadı"));
  return out;
}

}  // namespace dorvel::signer
