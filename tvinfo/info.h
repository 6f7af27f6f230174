// What a Samsung TV says about itself on its plain-HTTP info endpoint
// (port 8001, GET /api/v2/), asked when no TV answers on SDB: it answers
// whether or not Developer Mode is on, so it tells why SDB stays shut.
// Its device.duid is the TV's network "uuid:" id, not the DUID that a
// certificate needs, and is never read here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dorvel::tvinfo {

// The TV's info endpoint always listens here.
inline constexpr std::uint16_t infoPort = 8001;

// One TV that answered on the info endpoint. JSON members "ip", "name",
// "model", "developerMode" (true, false or null), "developerIP", "hostIP",
// in that order, and "developerIPOfThisComputer": true and "standby": true
// after them when set.
struct tvInfo {
  std::string IP;           // the address as it was asked
  std::string Name;         // device.name, else the top-level name
  std::string Model;        // device.modelName
  // device.developerMode: "1" or 1 on, "0" or 0 off, else not known.
  std::optional<bool> DeveloperMode;
  std::string DeveloperIP;  // device.developerIP ("0.0.0.0" when unset)
  // This computer's address on the connection that asked (the address the
  // TV sees and compares with its Host PC IP); empty when not known.
  std::string HostIP;
  // The Host PC IP is another of this computer's addresses, not HostIP:
  // wrong for the TV all the same, but not a stranger's address.
  bool DeveloperIPOfThisComputer = false;
  // device.PowerState is "standby": the TV is asleep (its screen is off)
  // and keeps SDB shut until it is woken.
  bool Standby = false;
};

// The request sent to `host` (the address as dialled, without port).
std::string infoRequest(const std::string& host, std::uint16_t port);

// Reads a whole HTTP answer (status line, headers, body with a
// Content-Length, chunked, or up to the end of the stream). Nothing unless
// the status is 200 and the body is a JSON object with a "device" object
// and the type "Samsung SmartTV" (at the top level or in the device).
// Control characters in texts (raw, which some TVs send, or escaped) read
// as spaces, bytes that are not UTF-8 and lone surrogate escapes as U+FFFD; anything else that does
// not parse gives nothing. `complete` says whether the stream has ended:
// without it, an answer whose length is not known yet gives nothing.
std::optional<tvInfo> parseInfoAnswer(std::string_view answer, const std::string& ip, bool complete);

// Whether `answer` (so far) is a whole HTTP answer by its own framing
// (Content-Length or a last chunk); an answer framed by the end of the
// stream is never whole before it ends.
bool infoAnswerComplete(std::string_view answer);

}  // namespace dorvel::tvinfo
