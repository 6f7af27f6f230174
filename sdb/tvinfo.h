// What a Samsung TV says about itself on its plain-HTTP info endpoint
// (port 8001, GET /api/v2/), asked when no TV answers on SDB: it answers
// whether or not Developer Mode is on, so it tells why SDB stays shut.
// Its device.duid is the TV's network "uuid:" id, not the DUID that a
// certificate needs, and is never read here.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sdb/limits.h"

namespace dorvel::sdb {

// The TV's info endpoint always listens here.
inline constexpr std::uint16_t infoPort = 8001;

// One TV that answered on the info endpoint. JSON members "ip", "name",
// "model", "developerMode", "developerIP", in that order.
struct tvInfo {
  std::string IP;           // the address as it was asked
  std::string Name;         // device.name, else the top-level name
  std::string Model;        // device.modelName
  bool DeveloperMode = false;  // device.developerMode is "1"
  std::string DeveloperIP;  // device.developerIP ("0.0.0.0" when unset)
};

// The request sent to `host` (the address as dialled, without port).
std::string infoRequest(const std::string& host, std::uint16_t port);

// Reads a whole HTTP answer (status line, headers, body with a
// Content-Length, chunked, or up to the end of the stream). Nothing unless
// the status is 200 and the body is a JSON object with a "device" object.
// Raw control characters inside strings (which some TVs send) read as
// spaces, and bytes that are not UTF-8 as U+FFFD; anything else that does
// not parse gives nothing. `complete` says whether the stream has ended:
// without it, an answer whose length is not known yet gives nothing.
std::optional<tvInfo> parseInfoAnswer(std::string_view answer, const std::string& ip, bool complete);

// Whether `answer` (so far) is a whole HTTP answer by its own framing
// (Content-Length or a last chunk); an answer framed by the end of the
// stream is never whole before it ends.
bool infoAnswerComplete(std::string_view answer);

// Asks every candidate's info endpoint on `port` under the sweep's rules
// (at most limits.inFlight at once, limits.perConnect for each connect,
// limits.whole for everything), each answer read within info.answerWithin
// of its connect and up to info.maxAnswer bytes. Returns the TVs that
// answered, in the candidates' order. Candidates that are not numeric IP
// addresses are skipped; nothing is sent anywhere else.
std::vector<tvInfo> askTVs(const std::vector<std::string>& candidates, std::uint16_t port = infoPort,
                           const sweepLimits& limits = {}, const infoLimits& info = {});

}  // namespace dorvel::sdb
