// The TV's device identifier (DUID) and the banner of its handshake reply.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "sdb/connection.h"

namespace dorvel::sdb {

struct duidAnswer {
  std::string DUID;  // after sanitizeDUID; may be empty
  std::string raw;   // the trimmed output of the last DUID command run
};

struct duidError {
  std::string message;  // the stream's error
  std::string raw;      // the output of "0 getduid" so far, untrimmed
};

// Runs "0 getduid" on stream 1; when its trimmed output is empty or holds
// "error" or "not found", runs the duid-gadget on stream 2 instead (whose
// own failure is not an error). Fails only when the first stream fails.
std::expected<duidAnswer, duidError> readDUID(connection& c);

// True for digits "." digits "#" token, token of [A-Za-z0-9+/=_-]+.
bool looksLikeDUID(std::string_view line);

// The first line that looks like a DUID or is at least 12 bytes long (zero
// bytes removed, trimmed); failing that the whole text without zero bytes,
// trimmed.
std::string sanitizeDUID(std::string_view text);

// The handshake banner for people: zero bytes as spaces, trimmed, without a
// leading "device::" and without the screen-lock field TVs end it with
// ("::0" or "::1"); "Samsung Tizen TV" when nothing is left.
std::string cleanBanner(std::string_view banner);

// True when the banner's last field says the TV's screen is locked
// ("device::<model>::1"): the TV then closes every stream at once.
bool bannerSaysLocked(std::string_view banner);

// What the user is told when the TV's screen is locked.
inline constexpr std::string_view lockedTVMessage =
    "TV'nin ekranı kilitli ya da TV uyku modunda: TV'yi kumandayla uyandırın, ekran kilidi varsa "
    "açın. Sonra “Tekrar Dene” düğmesini tıklayın.";

}  // namespace dorvel::sdb
