// The command gate of the wizard with an attacker's body: a page that holds
// the token (the wizard's own page, a compromised one) can send any bytes.
// The body decode must never fail in a harmful way, the command must run
// exactly once with what it decoded, and every key and value it gets is
// UTF-8 (bytes that are not became U+FFFD).
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>

#include "fuzz/fake_writer.h"
#include "main/app.h"
#include "text/utf8.h"

namespace {

struct handOver {
  std::mutex mu;
  std::condition_variable cv;
  int runs = 0;
};

bool wellFormed(std::string_view s) {
  while (!s.empty()) {
    auto r = dorvel::text::decodeRune(s);
    if (r.cp == dorvel::text::replacementChar && r.size == 1) return false;
    s.remove_prefix(r.size);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dorvel;
  static app a("0123456789abcdef0123456789abcdef", "127.0.0.1");
  // Never destroyed: a command thread may still be unlocking it at exit.
  static handOver& h = *new handOver;
  static auto gate = a.guard([](const stringMap& m) {
    for (const auto& [k, v] : m) {
      if (!wellFormed(k) || !wellFormed(v)) std::abort();
    }
    std::lock_guard lock(h.mu);
    ++h.runs;
    h.cv.notify_all();
  });

  net::httpRequest req;
  req.method = "POST";
  req.target = "/api/connect";
  req.headers = {{"Host", "127.0.0.1:47940"}, {"X-Dorvel-Token", a.token}};
  req.body.assign(reinterpret_cast<const char*>(data), size);
  fuzz::memoryWriter w;
  int before;
  {
    std::lock_guard lock(h.mu);
    before = h.runs;
  }
  gate(req, w);
  if (w.status != 204) std::abort();
  std::unique_lock lock(h.mu);
  if (!h.cv.wait_for(lock, std::chrono::seconds(5), [&] { return h.runs == before + 1; }))
    std::abort();
  return 0;
}
