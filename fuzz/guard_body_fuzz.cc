// The command gate of the wizard with an attacker's body: a page that holds
// the token (the wizard's own page, a compromised one) can send any bytes.
// The body decode must never fail in a harmful way, and the command must run
// exactly once with what it decoded.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>

#include "fuzz/fake_writer.h"
#include "main/app.h"

namespace {

struct handOver {
  std::mutex mu;
  std::condition_variable cv;
  int runs = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dorvel;
  static app a("0123456789abcdef0123456789abcdef", "127.0.0.1");
  // Never destroyed: a command thread may still be unlocking it at exit.
  static handOver& h = *new handOver;
  static auto gate = a.guard([](const stringMap& m) {
    for (const auto& [k, v] : m) (void)(k.size() + v.size());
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
