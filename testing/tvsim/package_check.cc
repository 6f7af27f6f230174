#include "testing/tvsim/package_check.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace tvsim {
namespace {

// The lines a TV prints for each kind of refusal.
const std::string badArchive = "install failed[118012]";
const std::string badChain =
    "install failed[118, -12], reason: Check certificate error : :Invalid certificate chain with "
    "certificate in signature.:<-3>";
const std::string notYetValid =
    "install failed[118, -12], reason: Check certificate error : :Certificate in signature is not "
    "valid yet.:<-7>";
const std::string expired =
    "install failed[118, -12], reason: Check certificate error : :Certificate in signature is "
    "expired.:<-7>";
const std::string badSignature =
    "install failed[118, -12], reason: Check signature error : :Invalid signature.:<-12>";

std::string trim(std::string s) {
  const char* ws = " \t\r\n\v\f";
  s.erase(0, s.find_first_not_of(ws));
  s.erase(s.find_last_not_of(ws) + 1);
  return s;
}

// Every entry of the archive, or false when it does not read.
bool readArchive(const bytes& pkg, std::map<std::string, std::string>& files, std::string& why) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(pkg.data(), pkg.size(), 0, &err);
  if (!src) {
    why = zip_error_strerror(&err);
    zip_error_fini(&err);
    return false;
  }
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &err);
  if (!z) {
    why = std::string("archive: ") + zip_error_strerror(&err);
    zip_source_free(src);
    zip_error_fini(&err);
    return false;
  }
  zip_error_fini(&err);
  std::unique_ptr<zip_t, int (*)(zip_t*)> archive(z, zip_close);
  zip_int64_t n = zip_get_num_entries(z, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    if (zip_stat_index(z, i, 0, &st) != 0) {
      why = "archive: cannot stat entry " + std::to_string(i);
      return false;
    }
    std::string name = st.name;
    if (name.empty() || name.back() == '/') continue;
    if (name[0] == '/' || name.find("..") != std::string::npos) {
      why = "archive: unsafe entry name " + name;
      return false;
    }
    zip_file_t* f = zip_fopen_index(z, i, 0);
    if (!f) {
      why = "archive: cannot open " + name;
      return false;
    }
    std::string data(st.size, '\0');
    zip_int64_t got = st.size ? zip_fread(f, data.data(), st.size) : 0;
    zip_fclose(f);
    if (got < 0 || static_cast<zip_uint64_t>(got) != st.size) {
      why = "archive: cannot read " + name;
      return false;
    }
    files[name] = std::move(data);
  }
  return true;
}

// Texts between <tag ...> and </tag> (tag given without namespace prefix).
std::vector<std::string> elements(const std::string& xml, const std::string& tag) {
  std::vector<std::string> out;
  for (std::size_t pos = 0;;) {
    pos = xml.find("<" + tag, pos);
    if (pos == std::string::npos) break;
    std::size_t open = xml.find('>', pos);
    std::size_t close = xml.find("</" + tag + ">", open);
    if (open == std::string::npos || close == std::string::npos) break;
    out.push_back(xml.substr(open + 1, close - open - 1));
    pos = close;
  }
  return out;
}

// The URI attributes of the Reference elements.
std::vector<std::string> referenceURIs(const std::string& xml) {
  std::vector<std::string> out;
  for (std::size_t pos = 0;;) {
    pos = xml.find("<Reference", pos);
    if (pos == std::string::npos) break;
    std::size_t end = xml.find('>', pos);
    std::size_t uri = xml.find("URI=\"", pos);
    if (uri != std::string::npos && uri < end) {
      uri += 5;
      out.push_back(xml.substr(uri, xml.find('"', uri) - uri));
    }
    pos = end;
  }
  return out;
}

std::string percentDecode(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// The "URN:tizen:deviceid=" names of every certificate in the signature.
std::vector<std::string> deviceIDs(const std::string& xml, std::string& why) {
  std::vector<std::string> ids;
  for (std::string b64 : elements(xml, "X509Certificate")) {
    std::string clean;
    for (char c : b64)
      if (!isspace(static_cast<unsigned char>(c))) clean.push_back(c);
    std::vector<unsigned char> der(clean.size());
    int len = EVP_DecodeBlock(der.data(), reinterpret_cast<const unsigned char*>(clean.data()),
                              static_cast<int>(clean.size()));
    if (len < 0) {
      why = "certificate is not Base64";
      continue;
    }
    while (!clean.empty() && clean.back() == '=') {  // padding decodes to zero bytes
      clean.pop_back();
      --len;
    }
    const unsigned char* p = der.data();
    std::unique_ptr<X509, void (*)(X509*)> cert(d2i_X509(nullptr, &p, len), X509_free);
    if (!cert) {
      why = "certificate does not parse";
      continue;
    }
    auto* names = static_cast<GENERAL_NAMES*>(
        X509_get_ext_d2i(cert.get(), NID_subject_alt_name, nullptr, nullptr));
    if (!names) continue;
    for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
      const GENERAL_NAME* g = sk_GENERAL_NAME_value(names, i);
      if (g->type != GEN_URI) continue;
      std::string uri(reinterpret_cast<const char*>(ASN1_STRING_get0_data(g->d.uniformResourceIdentifier)),
                      static_cast<std::size_t>(ASN1_STRING_length(g->d.uniformResourceIdentifier)));
      const std::string prefix = "URN:tizen:deviceid=";
      if (uri.rfind(prefix, 0) == 0) ids.push_back(uri.substr(prefix.size()));
    }
    GENERAL_NAMES_free(names);
  }
  return ids;
}

// Runs xmlsec1 --verify in dir on `file`: with the distributor chain's roots
// trusted at the TV's clock, or (author) against the certificate the
// signature carries. Returns its exit status and what it printed.
int runXmlsec(const std::string& dir, const options& o, const std::string& file, std::string& output) {
  std::string outPath = dir + "/.xmlsec-output";
  std::vector<std::string> args = {"xmlsec1", "--verify"};
  if (file == "author-signature.xml") {
    // The author's own certificate: its chain is the developer's affair,
    // but the signature and every digest must hold under its key.
    args.insert(args.end(), {"--insecure", "--enabled-key-data", "x509"});
  } else {
    for (const auto& ca : o.caFiles) {
      args.push_back("--trusted-pem");
      args.push_back(ca);
    }
    // The TV's clock is UTC; --verification-time would read it in this
    // machine's time zone.
    if (!o.tvClock.empty()) {
      args.push_back("--verification-gmt-time");
      args.push_back(o.tvClock);
    }
  }
  args.push_back(file);
  std::vector<char*> argv;  // built before fork: the child only calls async-signal-safe functions
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    int fd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  std::ifstream in(outPath);
  output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// The first error line of xmlsec1's output, for the packet log.
std::string xmlsecReason(const std::string& output, int status) {
  std::string last;
  for (std::size_t pos = 0; pos < output.size();) {
    std::size_t nl = output.find('\n', pos);
    std::string line = output.substr(pos, nl - pos);
    if (line.find("msg=") != std::string::npos || line.find("do not match") != std::string::npos) {
      last = line.substr(line.find("error="));
      break;
    }
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  if (last.empty()) last = "xmlsec1 status " + std::to_string(status);
  return last;
}

// A temporary folder that goes away with its contents.
struct tempDir {
  std::string path;
  tempDir() {
    char t[] = "/tmp/tvsim-pkg-XXXXXX";
    if (mkdtemp(t)) path = t;
  }
  ~tempDir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};

}  // namespace

std::string deviceDUID(const options& o) {
  if (!o.deviceDUID.empty()) return o.deviceDUID;
  std::string d;
  for (const auto& p : o.duid) d += p;
  d = trim(d);
  if (d.empty() || d.find("error") != std::string::npos || d.find("not found") != std::string::npos) {
    d.clear();
    for (const auto& p : o.gadget) d += p;
    d = trim(d);
  }
  return d;
}

verdict checkPackage(const bytes& pkg, const options& o) {
  std::map<std::string, std::string> files;
  std::string why;
  if (!readArchive(pkg, files, why)) return {badArchive, why};
  auto sig = files.find("signature1.xml");
  if (sig == files.end()) return {badSignature, "no signature1.xml"};
  const std::string& xml = sig->second;

  const std::string duid = deviceDUID(o);
  std::vector<std::string> ids = deviceIDs(xml, why);
  bool named = false;
  std::string list;
  for (const auto& id : ids) {
    named = named || id == duid;
    list += (list.empty() ? "" : ",") + id;
  }
  if (!named) return {badChain, "device ids [" + list + "] do not include " + duid + (why.empty() ? "" : "; " + why)};

  // Every file but the signature itself must be covered by a reference;
  // the author signature covers every file but the two signatures.
  auto author = files.find("author-signature.xml");
  if (author == files.end()) return {badSignature, "no author-signature.xml"};
  for (const auto& [signature, skipped] :
       {std::pair<std::string, std::set<std::string>>{"signature1.xml", {"signature1.xml"}},
        {"author-signature.xml", {"signature1.xml", "author-signature.xml"}}}) {
    std::set<std::string> referenced;
    for (const auto& uri : referenceURIs(files[signature])) referenced.insert(percentDecode(uri));
    for (const auto& [name, data] : files) {
      (void)data;
      if (!skipped.count(name) && !referenced.count(name))
        return {badSignature, "file not referenced by " + signature + ": " + name};
    }
  }

  tempDir dir;
  if (dir.path.empty()) return {badArchive, "no temporary folder"};
  for (const auto& [name, data] : files) {
    std::filesystem::path p = std::filesystem::path(dir.path) / name;
    std::error_code ec;
    std::filesystem::create_directories(p.parent_path(), ec);
    std::ofstream out(p, std::ios::binary);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out) return {badArchive, "cannot unpack " + name};
  }
  std::string output;
  int status = runXmlsec(dir.path, o, "signature1.xml", output);
  auto verified = [&] {
    return status == 0 && (output.starts_with("OK\n") || output.find("\nOK\n") != std::string::npos);
  };
  if (verified()) {
    status = runXmlsec(dir.path, o, "author-signature.xml", output);
    if (verified()) return {"", "ok"};
    return {badSignature, "author-signature.xml: " + xmlsecReason(output, status)};
  }

  std::string last = xmlsecReason(output, status);
  if (output.find("msg=certificate is not yet valid") != std::string::npos) return {notYetValid, last};
  if (output.find("msg=certificate has expired") != std::string::npos) return {expired, last};
  if (output.find("x509-store") != std::string::npos) return {badChain, last};
  return {badSignature, last};
}

}  // namespace tvsim
