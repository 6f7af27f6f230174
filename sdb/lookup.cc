#include "sdb/lookup.h"

#include <condition_variable>
#include <mutex>
#include <string_view>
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

// Four decimal parts 0 to 255 without leading zeros. The system's own
// reading of digits and dots also takes fewer parts ("192.168.77" is
// 192.168.0.77) and octal parts ("010" is 8): a typed address read so would
// reach another machine.
bool plainDottedQuad(std::string_view s) {
  int parts = 0;
  while (true) {
    std::size_t end = s.find('.');
    std::string_view part = s.substr(0, end);
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return false;
    int v = 0;
    for (char c : part) v = v * 10 + (c - '0');
    if (v > 255) return false;
    ++parts;
    if (end == std::string_view::npos) break;
    s.remove_prefix(end + 1);
  }
  return parts == 4;
}

}  // namespace

std::expected<addressList, std::string> lookupHost(const std::string& host, std::uint16_t port,
                                                   std::chrono::steady_clock::time_point deadline) {
  const std::string service = std::to_string(port);
  const std::string& numeric = host.empty() ? std::string("127.0.0.1") : host;
  const bool digitsAndDots = !host.empty() && host.find_first_not_of("0123456789.") == std::string::npos;
  if (digitsAndDots && !plainDottedQuad(host)) return std::unexpected(failure(host, gai_strerror(EAI_NONAME)));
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
  if (digitsAndDots)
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
