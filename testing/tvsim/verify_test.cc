// The simulated TV refuses packages the way a TV does. Driven by the real
// client (push, install) against the stand-in package and the test PKI.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <zip.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "sdb/install_steps.h"
#include "signer/resign_wgt.h"
#include "testing/tvsim/process.h"

namespace {

std::string source(const std::string& rel) {
  const char* dir = getenv("DORVEL_SOURCE_DIR");
  return std::string(dir ? dir : ".") + "/" + rel;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

const std::string standinDUID = "1.0#DORVELSTANDIN";
// Within the validity of the stand-in's certificates, whatever this machine's clock says.
const std::string clock2026 = "2026-01-01 00:00:00";

// The stand-in package with entries replaced (or added; or removed when the
// content is empty), written by libzip.
std::string withEntries(const std::vector<std::pair<std::string, std::string>>& entries) {
  char tmpl[] = "/tmp/tvsim-wgt-XXXXXX";
  int fd = mkstemp(tmpl);
  close(fd);
  std::string path = tmpl;
  {
    std::ofstream out(path, std::ios::binary);
    out << readFile(source("assets/DorvelSamsung.wgt"));
  }
  int err = 0;
  zip_t* z = zip_open(path.c_str(), 0, &err);
  EXPECT_NE(z, nullptr);
  for (const auto& [name, content] : entries) {
    if (content.empty()) {
      EXPECT_EQ(zip_delete(z, zip_name_locate(z, name.c_str(), 0)), 0);
    } else {
      zip_source_t* s = zip_source_buffer(z, content.data(), content.size(), 0);
      EXPECT_GE(zip_file_add(z, name.c_str(), s, ZIP_FL_OVERWRITE), 0);
    }
  }
  EXPECT_EQ(zip_close(z), 0);
  std::string bytes = readFile(path);
  std::remove(path.c_str());
  return bytes;
}

std::string withEntry(const std::string& name, const std::string& content) {
  return withEntries({{name, content}});
}

// The package signed anew with the stand-in's distributor key and
// certificate, SignedInfo as it stands (as the installer does).
std::string resigned(const std::string& package) {
  const std::string keyPem = readFile(source("testing/pki/distributor.key"));
  BIO* bio = BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  EXPECT_NE(key, nullptr);
  auto r = dorvel::signer::resignWGT(package, readFile(source("testing/pki/vd-ca.crt")), key,
                                     readFile(source("testing/pki/distributor.crt")));
  EVP_PKEY_free(key);
  EXPECT_TRUE(r.has_value()) << r.error();
  return r.value_or("");
}

std::string entryOf(const std::string& package, const std::string& name) {
  std::string out;
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(package.data(), package.size(), 0, &err);
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &err);
  EXPECT_NE(z, nullptr);
  zip_stat_t st;
  EXPECT_EQ(zip_stat(z, name.c_str(), 0, &st), 0);
  out.resize(st.size);
  zip_file_t* f = zip_fopen(z, name.c_str(), 0);
  EXPECT_EQ(zip_fread(f, out.data(), st.size), static_cast<zip_int64_t>(st.size));
  zip_fclose(f);
  zip_close(z);
  return out;
}

std::string sha512Base64(const std::string& data) {
  unsigned char digest[64];
  SHA512(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  unsigned char b64[89];
  EVP_EncodeBlock(b64, digest, 64);
  return reinterpret_cast<char*>(b64);
}

std::string reference(const std::string& uri, const std::string& data) {
  return "<Reference URI=\"" + uri + "\">\n<DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha512\">"
         "</DigestMethod>\n<DigestValue>" + sha512Base64(data) + "</DigestValue>\n</Reference>\n";
}

// signature1.xml of the stand-in with the reference to `uri` replaced by one
// over `data`, or added when there is none, or removed when data is empty:
// for packages whose distributor signature holds over changed content.
std::string distributorOver(const std::string& uri, const std::string& data) {
  std::string xml = entryOf(readFile(source("assets/DorvelSamsung.wgt")), "signature1.xml");
  std::size_t at = xml.find("<Reference URI=\"" + uri + "\">");
  if (at != std::string::npos) {
    std::size_t end = xml.find("</Reference>\n", at) + 13;
    xml.erase(at, end - at);
  } else {
    at = xml.find("<Reference URI=\"#prop\">");
  }
  if (!data.empty()) xml.insert(at, reference(uri, data));
  return xml;
}

// The stand-in's author signature with the digest of config.xml changed.
std::string brokenAuthorSignature() {
  std::string xml = entryOf(readFile(source("assets/DorvelSamsung.wgt")), "author-signature.xml");
  std::size_t digest = xml.find("<DigestValue>", xml.find("URI=\"config.xml\"")) + 13;
  xml[digest] = xml[digest] == 'A' ? 'B' : 'A';
  return xml;
}

struct outcome {
  bool ok;
  std::string message;
  std::vector<std::string> verify;  // the TV's VERIFY notes
};

outcome install(const std::string& package, std::vector<std::string> tvArgs) {
  tvArgs.insert(tvArgs.end(), {"--verify", "--duid", standinDUID});
  tvsim::process tv(tvArgs);
  auto r = dorvel::sdb::pushInstallAndLaunch("127.0.0.1", tv.port(), package, {});
  outcome o{r.has_value(), r ? "" : r.error().message, tv.lines(" VERIFY ")};
  EXPECT_TRUE(tv.waitFor(" CLOSED"));
  EXPECT_TRUE(tv.lines(" ERROR ").empty());
  EXPECT_EQ(tv.lines(" LAUNCH ").size(), o.ok ? 1u : 0u);
  return o;
}

const std::string chainLine =
    "install failed[118, -12], reason: Check certificate error : :Invalid certificate chain with "
    "certificate in signature.:<-3>";

TEST(Verify, InstallsAPackageSignedForThisTV) {
  outcome o = install(readFile(source("assets/DorvelSamsung.wgt")),
                      {"--ca", source("testing/pki/vd-root.crt"), "--tv-clock", clock2026});
  ASSERT_EQ(o.verify.size(), o.ok ? 1u : 2u);
  EXPECT_TRUE(o.ok) << o.message << "\n" << o.verify[0];
  EXPECT_NE(o.verify[0].find("VERIFY ok"), std::string::npos);
}

TEST(Verify, RefusesLikeATV) {
  const std::string standin = readFile(source("assets/DorvelSamsung.wgt"));
  const std::string root = source("testing/pki/vd-root.crt");
  const struct {
    const char* name;
    std::string package;
    std::vector<std::string> tv;
    std::string line;    // printed by the TV
    std::string detail;  // in its log
  } cases[] = {
      {"another TV's DUID", standin,
       {"--ca", root, "--tv-clock", clock2026, "--device-duid", "1.0#OTHERTV"}, chainLine,
       "do not include 1.0#OTHERTV"},
      {"chain to another CA", standin,
       {"--ca", source("testing/pki/author-ca.crt"), "--tv-clock", clock2026}, chainLine,
       "unable to get local issuer certificate"},
      {"TV clock before the certificate", standin, {"--ca", root, "--tv-clock", "2020-01-01 00:00:00"},
       "Certificate in signature is not valid yet.:<-7>", "not yet valid"},
      {"TV clock after the certificate", standin, {"--ca", root, "--tv-clock", "2100-01-01 00:00:00"},
       "Certificate in signature is expired.:<-7>", "expired"},
      {"a changed file", withEntry("index.html", "<html>changed</html>"),
       {"--ca", root, "--tv-clock", clock2026}, "Check signature error", "data and digest do not match"},
      {"a file nobody signed", withEntry("js/extra.js", "alert(1)"),
       {"--ca", root, "--tv-clock", clock2026}, "Check signature error",
       "file not referenced by signature1.xml: js/extra.js"},
      {"not an archive", "this is not a zip file", {"--ca", root}, "install failed[118012]", "archive"},
      // The distributor signature made anew over the change, as for this TV:
      // only the author signature can tell.
      {"an author signature that does not hold",
       resigned(withEntries({{"author-signature.xml", brokenAuthorSignature()},
                             {"signature1.xml", distributorOver("author-signature.xml", brokenAuthorSignature())}})),
       {"--ca", root, "--tv-clock", clock2026}, "Check signature error",
       "author-signature.xml: error=", },
      {"a file only the distributor signed",
       resigned(withEntries({{"js/extra.js", "alert(1)"}, {"signature1.xml", distributorOver("js/extra.js", "alert(1)")}})),
       {"--ca", root, "--tv-clock", clock2026}, "Check signature error",
       "file not referenced by author-signature.xml: js/extra.js"},
      {"no author signature",
       resigned(withEntries({{"author-signature.xml", ""}, {"signature1.xml", distributorOver("author-signature.xml", "")}})),
       {"--ca", root, "--tv-clock", clock2026}, "Check signature error", "no author-signature.xml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    outcome o = install(c.package, c.tv);
    EXPECT_FALSE(o.ok);
    EXPECT_TRUE(o.message.starts_with("TV kurulumu başarısız oldu:\n")) << o.message;
    EXPECT_NE(o.message.find(c.line), std::string::npos) << o.message;
    // No refusal names another author's copy: one attempt, never an
    // uninstall and a second one.
    ASSERT_EQ(o.verify.size(), 1u);
    EXPECT_NE(o.verify[0].find(c.detail), std::string::npos) << o.verify[0];
  }
}

}  // namespace
