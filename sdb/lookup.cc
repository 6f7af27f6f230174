#include "sdb/lookup.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace dorvel::sdb {
namespace {

// One name lookup, shared by the dial that waits for it and the task that
// runs it; whichever lets go last frees the answer.
struct pendingLookup {
  std::mutex mu;
  std::condition_variable done;
  bool finished = false;
  int rc = 0;
  addrinfo* result = nullptr;
  ~pendingLookup() {
    if (result) freeaddrinfo(result);
  }
};

addrinfo streamHints(int flags) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = flags;
  return hints;
}

std::string failure(const std::string& host, const std::string& why) { return "lookup " + host + ": " + why; }

}  // namespace

std::expected<addressList, std::string> lookupHost(const std::string& host, std::uint16_t port,
                                                   std::chrono::steady_clock::time_point deadline) {
  const std::string service = std::to_string(port);
  const std::string& numeric = host.empty() ? std::string("127.0.0.1") : host;
  addrinfo hints = streamHints(AI_NUMERICHOST);
  addrinfo* res = nullptr;
  int rc = getaddrinfo(numeric.c_str(), service.c_str(), &hints, &res);
  if (rc == 0) return addressList(res);
  // A text with a colon can only be an IPv6 literal; never send it to a
  // name server.
  if (host.find(':') != std::string::npos) return std::unexpected(failure(host, gai_strerror(rc)));
  // Nor a text of digits and dots that is no address ("192.168.1.", an
  // address typed short): no host name is all digits, so a name server
  // could only say so after a wait.
  if (host.find_first_not_of("0123456789.") == std::string::npos)
    return std::unexpected(failure(host, gai_strerror(EAI_NONAME)));

  auto lookup = std::make_shared<pendingLookup>();
  try {
    std::thread([lookup, host, service] {
      addrinfo hints = streamHints(0);
      addrinfo* res = nullptr;
      int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &res);
      std::lock_guard lock(lookup->mu);
      lookup->rc = rc;
      lookup->result = res;
      lookup->finished = true;
      lookup->done.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(failure(host, e.what()));
  }
  std::unique_lock lock(lookup->mu);
  if (!lookup->done.wait_until(lock, deadline, [&] { return lookup->finished; }))
    return std::unexpected(failure(host, "i/o timeout"));
  if (lookup->rc != 0) return std::unexpected(failure(host, gai_strerror(lookup->rc)));
  addressList list(lookup->result);
  lookup->result = nullptr;
  return list;
}

}  // namespace dorvel::sdb
