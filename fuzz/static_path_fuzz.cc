// Request targets against the wizard's file server: percent escapes, dot
// segments, repeated slashes, absolute forms. Whatever the target, the
// application package and the CA certificate are never served, and the
// cleaned path never climbs above the root.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/fake_writer.h"
#include "main/app.h"
#include "main/assets.h"
#include "main/urlpath.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dorvel;
  static app a("0123456789abcdef0123456789abcdef", "127.0.0.1");
  static const std::string_view package = *asset("assets/DorvelSamsung.wgt");
  static const std::string_view ca = *asset("assets/vd_tizen_dev_public2.crt");
  const std::string_view target(reinterpret_cast<const char*>(data), size);

  if (auto decoded = decodedPath(target)) {
    for (bool keep : {false, true}) {
      std::string p = cleanPath(*decoded, keep);
      if (!p.starts_with("/")) std::abort();
      if (p.find("/../") != std::string::npos || p.ends_with("/..") || p.find("//") != std::string::npos)
        std::abort();
      // Cleaning twice changes nothing.
      if (cleanPath(p, keep) != p) std::abort();
    }
  }

  net::httpRequest req;
  req.method = "GET";
  req.target.assign(target);
  req.headers = {{"Host", "127.0.0.1:47940"}};
  fuzz::memoryWriter w;
  a.serveStatic(req, w);
  if (w.body.find(package.substr(0, 4096)) != std::string::npos || w.body.find(ca) != std::string::npos)
    std::abort();
  return 0;
}
