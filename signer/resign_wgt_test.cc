#include "signer/resign_wgt.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "signer/csr.h"
#include "signer/signature.h"
#include "signer/test_util.h"
#include "signer/zip_writer.h"

namespace dorvel::signer {
namespace {

using namespace testing;
using json = nlohmann::json;

constexpr const char* missingSignature = "paket içinde signature1.xml bulunamadı";

// Every field of every record, as Python reads the archive (zipfields.py).
json zipFields(const std::string& archive, const tempDir& dir) {
  writeFile(dir / "fields.zip", archive);
  auto r = run("python3 " + quote(testdataDir() / "zipfields.py") + " " + quote(dir / "fields.zip"));
  EXPECT_EQ(r.status, 0) << r.output;
  return r.status == 0 ? json::parse(r.output) : json();
}

std::string hexName(std::string_view name) {
  std::string out;
  char buf[3];
  for (unsigned char c : name) {
    std::snprintf(buf, sizeof buf, "%02x", c);
    out += buf;
  }
  return out;
}

std::string archiveOf(const std::vector<std::pair<std::string, std::string>>& entries) {
  zipWriter w;
  for (const auto& [name, content] : entries) EXPECT_TRUE(w.add(name, content));
  auto out = w.finish();
  EXPECT_TRUE(out);
  return out.value_or("");
}

// A fresh key, its distributor certificate from the test CA and the CA
// certificate of the asset store.
class ResignWGT : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto issued = issueDistributor("1.0#RESIGNTEST");
    ASSERT_FALSE(issued.certPem.empty());
    key = new privateKey(std::move(issued.key));
    distributorPem = new std::string(std::move(issued.certPem));
    caPem = new std::string(readFile(sourceDir() / "assets" / "vd_tizen_dev_public2.crt"));
    standIn = new std::string(readFile(sourceDir() / "assets" / "DorvelSamsung.wgt"));
  }
  static void TearDownTestSuite() {
    delete key;
    delete distributorPem;
    delete caPem;
    delete standIn;
  }
  std::expected<std::string, std::string> resign(std::string_view package) {
    return resignWGT(package, *caPem, key->get(), *distributorPem);
  }
  static std::string signedInfoAndSuffix(const std::string& doc) {
    return doc.substr(doc.find("<SignedInfo>"), doc.find("</SignedInfo>") - doc.find("<SignedInfo>")) + "|" +
           doc.substr(doc.find("</KeyInfo>"));
  }

  static privateKey* key;
  static std::string* distributorPem;
  static std::string* caPem;
  static std::string* standIn;
  tempDir dir;
};
privateKey* ResignWGT::key;
std::string* ResignWGT::distributorPem;
std::string* ResignWGT::caPem;
std::string* ResignWGT::standIn;

TEST_F(ResignWGT, StandInKeepsEveryEntryAndFollowsTheOutputFormat) {
  auto out = resign(*standIn);
  ASSERT_TRUE(out) << out.error();
  json before = zipFields(*standIn, dir);
  json after = zipFields(*out, dir);
  ASSERT_EQ(after["entries"].size(), 51u);
  ASSERT_EQ(after["zipfile"].size(), before["zipfile"].size());

  std::uint32_t offset = 0;
  for (std::size_t i = 0; i < after["entries"].size(); ++i) {
    const json& e = after["entries"][i];
    const json& z = after["zipfile"][i];
    SCOPED_TRACE(z["name"].get<std::string>());
    EXPECT_EQ(e["name"], before["entries"][i]["name"]);
    if (z["name"] != "signature1.xml") {
      EXPECT_EQ(z["sha512"], before["zipfile"][i]["sha512"]);
    } else {
      EXPECT_NE(z["sha512"], before["zipfile"][i]["sha512"]);
    }
    const json& c = e["central"];
    const json& l = e["local"];
    EXPECT_EQ(l["signature"], 0x04034b50);
    EXPECT_EQ(l["needed"], 20);
    EXPECT_EQ(l["flags"], 0x0008);
    EXPECT_EQ(l["method"], 8);
    EXPECT_EQ(l["time"], 0);
    EXPECT_EQ(l["date"], 0);
    EXPECT_EQ(l["crc"], 0);
    EXPECT_EQ(l["compressedSize"], 0);
    EXPECT_EQ(l["size"], 0);
    EXPECT_EQ(l["extraLength"], 0);
    EXPECT_EQ(l["nameMatches"], true);
    EXPECT_EQ(e["deflateLevel5"], true);
    EXPECT_EQ(e["descriptor"]["signature"], 0x08074b50);
    EXPECT_EQ(e["descriptor"]["crc"], c["crc"]);
    EXPECT_EQ(e["descriptor"]["compressedSize"], c["compressedSize"]);
    EXPECT_EQ(e["descriptor"]["size"], c["size"]);
    EXPECT_EQ(c["signature"], 0x02014b50);
    EXPECT_EQ(c["madeBy"], 20);
    EXPECT_EQ(c["needed"], 20);
    EXPECT_EQ(c["flags"], 0x0008);
    EXPECT_EQ(c["method"], 8);
    EXPECT_EQ(c["time"], 0);
    EXPECT_EQ(c["date"], 0);
    EXPECT_EQ(c["extraLength"], 0);
    EXPECT_EQ(c["commentLength"], 0);
    EXPECT_EQ(c["diskStart"], 0);
    EXPECT_EQ(c["internal"], 0);
    EXPECT_EQ(c["external"], 0);
    EXPECT_EQ(c["offset"], offset);
    offset = e["endsAt"].get<std::uint32_t>();
  }
  EXPECT_EQ(after["contiguous"], true);
  EXPECT_EQ(after["cdFollowsLastEntry"], true);
  const json& end = after["end"];
  EXPECT_EQ(end["signature"], 0x06054b50);
  EXPECT_EQ(end["disk"], 0);
  EXPECT_EQ(end["cdDisk"], 0);
  EXPECT_EQ(end["entriesOnDisk"], 51);
  EXPECT_EQ(end["entries"], 51);
  EXPECT_EQ(end["commentLength"], 0);
  EXPECT_EQ(end["cdEndsAtEnd"], true);
}

// What the TV checks: both signatures of the rewritten package, the
// distributor one against the VD chain with the newly issued certificate.
TEST_F(ResignWGT, RewrittenPackageVerifiesWithXmlsec) {
  auto out = resign(*standIn);
  ASSERT_TRUE(out) << out.error();
  writeFile(dir / "out.wgt", *out);
  auto unpacked = run("mkdir " + quote(dir / "x") + " && cd " + quote(dir / "x") + " && unzip -q ../out.wgt");
  ASSERT_EQ(unpacked.status, 0) << unpacked.output;
  auto dist = run("cd " + quote(dir / "x") + " && xmlsec1 --verify --trusted-pem " + quote(pkiDir() / "vd-root.crt") +
                  " signature1.xml");
  EXPECT_EQ(dist.status, 0) << dist.output;
  EXPECT_NE(dist.output.find("SignedInfo References (ok/all): 51/51"), std::string::npos) << dist.output;
  auto author = run("cd " + quote(dir / "x") + " && xmlsec1 --verify --trusted-pem " +
                    quote(pkiDir() / "author-ca.crt") + " author-signature.xml");
  EXPECT_EQ(author.status, 0) << author.output;

  std::string resigned = readFile(dir / "x" / "signature1.xml");
  auto original = run("unzip -p " + quote(sourceDir() / "assets" / "DorvelSamsung.wgt") + " signature1.xml");
  EXPECT_EQ(signedInfoAndSuffix(resigned), signedInfoAndSuffix(original.output));
  // The first certificate is the new distributor certificate.
  EXPECT_NE(resigned.find("<X509Certificate>\n" + wrapLines(pemBody(*distributorPem), 76) + "\n</X509Certificate>"),
            std::string::npos);
}

TEST_F(ResignWGT, OnlyTheRootSignature1IsResigned) {
  const std::string doc = "<SignedInfo>" + signedInfoMethods + "</SignedInfo><SignatureValue>v</SignatureValue><KeyInfo>k</KeyInfo>";
  struct {
    std::vector<std::pair<std::string, std::string>> entries;
    bool found;
  } cases[] = {
      {{{"index.html", "x"}}, false},
      {{{"a/signature1.xml", doc}, {"index.html", "x"}}, false},
      {{{"Signature1.xml", doc}, {"SIGNATURE1.XML", doc}}, false},
      {{{"signature1.xml ", doc}}, false},
      {{{"a/signature1.xml", doc}, {"signature1.xml", doc}, {"Signature1.xml", doc}}, true},
      // Several entries of that name are each re-signed.
      {{{"signature1.xml", doc}, {"x.js", "x"}, {"signature1.xml", doc}}, true},
  };
  for (const auto& c : cases) {
    std::string in = archiveOf(c.entries);
    auto out = resign(in);
    SCOPED_TRACE(c.entries.front().first);
    if (!c.found) {
      ASSERT_FALSE(out);
      EXPECT_EQ(out.error(), missingSignature);
      continue;
    }
    ASSERT_TRUE(out) << out.error();
    json fields = zipFields(*out, dir);
    json sources = zipFields(in, dir)["zipfile"];
    for (std::size_t i = 0; i < c.entries.size(); ++i) {
      std::string name = fields["zipfile"][i]["name"];
      std::string sha = fields["zipfile"][i]["sha512"];
      const json& source = sources[i];
      EXPECT_EQ(name, c.entries[i].first);
      EXPECT_EQ(sha == source["sha512"], name != "signature1.xml") << name;
    }
  }
}

TEST_F(ResignWGT, NamesNeedingUTF8SetBit11AndDirectoriesAreStored) {
  const std::string doc = "<SignedInfo>" + signedInfoMethods + "</SignedInfo><SignatureValue>v</SignatureValue><KeyInfo>k</KeyInfo>";
  std::string in = archiveOf({{"images/", ""},
                              {"images/kapak \xC3\xA7i\xC3\xA7" "ek.png", "png"},
                              {"back\\slash.txt", "b"},
                              {"tilde~.txt", "t"},
                              {"plain-name_}.txt", "p"},
                              {"bad\xFFutf8.txt", "u"},
                              {"signature1.xml", doc}});
  auto out = resign(in);
  ASSERT_TRUE(out) << out.error();
  json f = zipFields(*out, dir);
  struct {
    std::string name;
    int flags;
    int method;
  } expected[] = {
      {"images/", 0, 0},
      {"images/kapak \xC3\xA7i\xC3\xA7" "ek.png", 0x0808, 8},
      {"back\\slash.txt", 0x0808, 8},
      {"tilde~.txt", 0x0808, 8},
      {"plain-name_}.txt", 0x0008, 8},
      {"bad\xFFutf8.txt", 0x0008, 8},  // not UTF-8: bytes copied, no flag
      {"signature1.xml", 0x0008, 8},
  };
  ASSERT_EQ(f["entries"].size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const json& e = f["entries"][i];
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(e["name"], hexName(expected[i].name));
    EXPECT_EQ(e["central"]["flags"], expected[i].flags);
    EXPECT_EQ(e["local"]["flags"], expected[i].flags);
    EXPECT_EQ(e["central"]["method"], expected[i].method);
  }
  const json& directory = f["entries"][0];
  EXPECT_EQ(directory["central"]["crc"], 0);
  EXPECT_EQ(directory["central"]["compressedSize"], 0);
  EXPECT_EQ(directory["central"]["size"], 0);
  EXPECT_FALSE(directory.contains("descriptor"));
  EXPECT_EQ(directory["endsAt"], f["entries"][1]["central"]["offset"]);
  EXPECT_EQ(f["zipfile"][0]["isDir"], true);
}

// Byte offsets inside an archive made by archiveOf with one entry "a.txt".
constexpr std::size_t localNameEnd = 30 + 5;

TEST_F(ResignWGT, ReaderErrorsEndTheRewrite) {
  const std::string doc = "<SignedInfo>" + signedInfoMethods + "</SignedInfo><SignatureValue>v</SignatureValue><KeyInfo>k</KeyInfo>";
  std::string good = archiveOf({{"a.txt", std::string(5000, 'a') + "tail"}, {"signature1.xml", doc}});
  std::size_t centralAt = good.find(std::string("PK\x01\x02", 4));
  ASSERT_NE(centralAt, std::string::npos);

  std::string crc = good;
  crc[centralAt + 16] ^= 0x01;  // CRC-32 of the first entry
  std::string data = good;
  data[localNameEnd + 3] ^= 0x55;  // inside the deflate stream
  std::string method = good;
  method[centralAt + 10] = 99;  // unknown compression method
  method[8] = 99;
  struct {
    std::string name;
    std::string archive;
  } cases[] = {
      {"not an archive", "this is not a zip archive at all"},
      {"empty input", ""},
      {"truncated", good.substr(0, good.size() - 30)},
      {"CRC mismatch", crc},
      {"damaged deflate data", data},
      {"unknown method", method},
  };
  for (const auto& c : cases) {
    auto out = resign(c.archive);
    ASSERT_FALSE(out) << c.name;
    EXPECT_NE(out.error(), missingSignature) << c.name;
    EXPECT_FALSE(out.error().empty()) << c.name;
  }
  auto crcOut = resign(crc);
  EXPECT_NE(crcOut.error().find("CRC"), std::string::npos) << crcOut.error();
  auto notZip = resign("this is not a zip archive at all");
  EXPECT_NE(notZip.error().find("Not a zip archive"), std::string::npos) << notZip.error();
}

TEST_F(ResignWGT, SignatureErrorsPassUnchanged) {
  auto out = resign(archiveOf({{"signature1.xml", "<SignatureValue></SignatureValue><KeyInfo></KeyInfo>"}}));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "signature1.xml içinde <SignedInfo> bulunamadı");
  out = resign(archiveOf({{"signature1.xml", "<SignedInfo>" + signedInfoMethods + "</SignedInfo>"}}));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "signature1.xml içinde SignatureValue/KeyInfo bulunamadı");
  out = resign(archiveOf({{"signature1.xml", "<SignedInfo></SignedInfo><SignatureValue></SignatureValue><KeyInfo></KeyInfo>"}}));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "signature1.xml imza yöntemi RSA-SHA512 değil: SignatureMethod yok");
}

// The stand-in package as other ZIP writers write it (other_writers.py):
// each one is re-signed with every entry kept, and the distributor
// signature of the result verifies as the TV checks it.
TEST_F(ResignWGT, PackagesFromOtherWritersAreResigned) {
  const std::string tool = "python3 " + quote(testdataDir() / "other_writers.py");
  auto made = run(tool + " make " + quote(sourceDir() / "assets" / "DorvelSamsung.wgt") + " " + quote(dir.path()));
  ASSERT_EQ(made.status, 0) << made.output;
  const json report = json::parse(made.output);
  auto entries = [&](const std::filesystem::path& p) {
    auto r = run(tool + " entries " + quote(p));
    EXPECT_EQ(r.status, 0) << r.output;
    return r.status == 0 ? json::parse(r.output) : json();
  };
  const json original = entries(sourceDir() / "assets" / "DorvelSamsung.wgt");
  ASSERT_EQ(original.size(), 51u);

  struct {
    const char* name;
    std::vector<const char*> traits;  // what the fixture must hold to be worth testing
  } cases[] = {
      {"python-plain", {}},
      {"python-descriptors", {"descriptors"}},
      {"infozip-stored", {"allStored", "localExtras"}},
      {"extras-comment", {"localExtras", "entryComments", "archiveComment"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json& traits = report[c.name];
    EXPECT_EQ(traits["entries"], 51);
    for (const char* t : c.traits) EXPECT_EQ(traits[t], true) << t;
    if (std::string_view(c.name) == "python-plain") {
      EXPECT_EQ(traits["descriptors"], false);
    }

    auto out = resign(readFile(dir / (std::string(c.name) + ".wgt")));
    ASSERT_TRUE(out) << out.error();
    const auto outPath = dir / (std::string(c.name) + "-out.wgt");
    writeFile(outPath, *out);
    json got = entries(outPath);
    ASSERT_EQ(got.size(), original.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i][0], original[i][0]);
      EXPECT_EQ(got[i][1] == original[i][1], got[i][0] != "signature1.xml") << got[i][0];
    }
    const auto x = dir / (std::string(c.name) + "-x");
    auto unpacked = run("mkdir " + quote(x) + " && cd " + quote(x) + " && unzip -q " + quote(outPath));
    ASSERT_EQ(unpacked.status, 0) << unpacked.output;
    auto verified = run("cd " + quote(x) + " && xmlsec1 --verify --trusted-pem " + quote(pkiDir() / "vd-root.crt") +
                        " signature1.xml");
    EXPECT_EQ(verified.status, 0) << verified.output;
    EXPECT_NE(verified.output.find("SignedInfo References (ok/all): 51/51"), std::string::npos) << verified.output;
  }
}

}  // namespace
}  // namespace dorvel::signer
