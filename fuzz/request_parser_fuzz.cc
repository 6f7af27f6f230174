// Raw request bytes through the server's parser with its caps, as a peer on
// the loopback port would send them. Whatever the bytes: the answer is a
// handler run or one of the refusals, a body never exceeds its cap, a
// handler never sees two Host headers or a target naming another host.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "net/parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dorvel::net;
  static const std::vector<std::string> hosts = {"127.0.0.1:47940", "localhost:47940"};
  constexpr std::size_t bodyLimit = 4096;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const parsed p = parseBuffered(bytes, bodyLimit, hosts);
  switch (p.status) {
    case -1:
    case 400:
    case 403:
    case 414:
    case 431:
      return 0;
    case 0:
      break;
    default:
      std::abort();
  }
  const httpRequest& r = p.request;
  if (r.body.size() > bodyLimit) std::abort();
  if (headRefusal(r, hosts) != 0) std::abort();
  if (r.method.empty()) std::abort();
  // The head fitted under the cap.
  std::size_t head = r.method.size() + r.target.size();
  for (const auto& [k, v] : r.headers) head += k.size() + v.size();
  if (head > headLimit) std::abort();
  return 0;
}
