// The simulated TV refuses packages the way a TV does. Driven by the real
// client (push, install) against the stand-in package and the test PKI.
#include <gtest/gtest.h>
#include <zip.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "sdb/install_steps.h"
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

// The stand-in package with one entry replaced (or added), written by libzip.
std::string withEntry(const std::string& name, const std::string& content) {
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
  zip_source_t* s = zip_source_buffer(z, content.data(), content.size(), 0);
  EXPECT_GE(zip_file_add(z, name.c_str(), s, ZIP_FL_OVERWRITE), 0);
  EXPECT_EQ(zip_close(z), 0);
  std::string bytes = readFile(path);
  std::remove(path.c_str());
  return bytes;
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
  EXPECT_TRUE(o.ok) << o.message;
  ASSERT_EQ(o.verify.size(), 1u);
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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    outcome o = install(c.package, c.tv);
    EXPECT_FALSE(o.ok);
    EXPECT_TRUE(o.message.starts_with("TV kurulumu başarısız oldu:\n")) << o.message;
    EXPECT_NE(o.message.find(c.line), std::string::npos) << o.message;
    ASSERT_EQ(o.verify.size(), 2u);  // the first attempt and the one after the uninstall
    EXPECT_NE(o.verify[0].find(c.detail), std::string::npos) << o.verify[0];
  }
}

}  // namespace
