#include "sdb/duidread.h"

#include <cerrno>
#include <cstring>

#include "sdb/connection.h"
#include "sdb/notes.h"
#include "sdb/packet.h"

namespace dorvel::sdb {
namespace {

// One connection's exchange. The outer error: no connection or no
// handshake; the inner one: the DUID stream's.
struct attempt {
  std::string banner;
  std::expected<duidAnswer, duidError> duid;
  bool locked = false;
};

std::expected<attempt, std::string> once(const std::string& address, std::uint16_t port,
                                         std::chrono::milliseconds connectTimeout,
                                         std::chrono::milliseconds deadline) {
  auto c = dialTV(address, connectTimeout, port);
  if (!c) return std::unexpected(c.error());
  c->setDeadlineIn(deadline);
  auto reply = handshake(*c);
  if (!reply) return std::unexpected(reply.error());
  // A locked TV closes every stream: asking would only hide why.
  if (bannerSaysLocked(reply->payload)) return attempt{cleanBanner(reply->payload), duidAnswer{}, true};
  return attempt{cleanBanner(reply->payload), readDUID(*c)};
}

// Whether a connection error says the TV ended the stream.
bool closedByTV(const std::string& error) {
  for (const std::string& end : {std::string("EOF"), std::string(std::strerror(ECONNRESET)),
                                 std::string(std::strerror(EPIPE))}) {
    if (error.ends_with(": " + end)) return true;
  }
  return false;
}

// Why the attempt deserves a second one; empty when it does not.
std::string retryReason(const attempt& a) {
  if (a.locked) return "";
  if (!a.duid) return closedByTV(a.duid.error().message) ? a.duid.error().message : "";
  return a.duid->DUID.empty() ? "empty answer" : "";
}

std::expected<duidSession, std::string> outcome(attempt a) {
  if (!a.duid) return std::unexpected(a.duid.error().message);
  return duidSession{std::move(a.banner), std::move(*a.duid), a.locked};
}

}  // namespace

std::expected<duidSession, std::string> readTVDUID(const std::string& address, std::uint16_t port,
                                                   std::chrono::milliseconds connectTimeout,
                                                   std::chrono::milliseconds deadline) {
  auto first = once(address, port, connectTimeout, deadline);
  if (!first) return std::unexpected(first.error());
  const std::string why = retryReason(*first);
  if (why.empty()) return outcome(std::move(*first));
  note("DUID read from " + address + " failed, retrying on a fresh connection: " + why);
  auto second = once(address, port, connectTimeout, deadline);
  if (!second) return outcome(std::move(*first));
  return outcome(std::move(*second));
}

}  // namespace dorvel::sdb
