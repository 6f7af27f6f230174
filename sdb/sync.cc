#include "sdb/sync.h"

#include <algorithm>
#include <chrono>

#include "sdb/packet.h"
#include "sdb/stream.h"

namespace dorvel::sdb {
namespace {

constexpr std::size_t dataRecordMax = 32768;
// Regular file, rw for owner and group, r for others (octal 100664).
constexpr std::string_view fileMode = ",33204";
// A reason longer than this is cut: it is shown to the user as it stands.
constexpr std::size_t reasonMax = 4096;

constexpr std::string_view unknownReason = "Bilinmeyen dosya aktarım hatası";

std::uint32_t nowSeconds() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(s.count()));
}

std::uint32_t readLE32(std::string_view b) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[static_cast<std::size_t>(i)]);
  return v;
}

// The TV's refusal: "FAIL", the reason's length (4 bytes, little-endian)
// and the reason, in as many WRTEs as the TV likes.
class refusal {
 public:
  // Starts a refusal when the piece begins one; false otherwise.
  bool begin(std::string_view piece) {
    if (piece.size() < 4 || piece.substr(0, 4) != "FAIL") return false;
    started_ = true;
    add(piece);
    return true;
  }
  bool started() const { return started_; }
  void add(std::string_view piece) {
    if (buf_.size() < 8 + reasonMax) buf_.append(piece.substr(0, 8 + reasonMax - buf_.size()));
  }
  // The length and the whole reason it announces have arrived.
  bool complete() const { return buf_.size() >= 8 && buf_.size() >= 8 + wanted(); }
  // The user's text, with as much of the reason as came.
  std::string message() const {
    std::string reason = buf_.size() > 8 ? buf_.substr(8, wanted()) : "";
    if (reason.empty()) reason = unknownReason;
    return std::string(pushRefusedPrefix) + reason;
  }

 private:
  std::size_t wanted() const { return std::min<std::size_t>(readLE32(buf_.substr(4, 4)), reasonMax); }

  bool started_ = false;
  std::string buf_;
};

// Reads the sync stream until `until` holds, acknowledging every WRTE of it
// (the TV sends nothing more on the stream before that). A refusal ends the
// push at once, whenever it comes.
class syncReader {
 public:
  syncReader(connection& c, std::uint32_t localID, std::uint32_t remoteID, const syncPace& pace)
      : c_(c), local_(localID), remote_(remoteID), pace_(pace) {}

  enum class event { okay, verdictOK, closed };

  // The next OKAY, success verdict or CLSE of the stream; a refusal or a
  // connection error fails. Waits at most pace.stall (and never past the
  // ceiling).
  std::expected<event, std::string> next() {
    renewDeadline();
    for (;;) {
      auto p = readPacket(c_);
      if (!p) {
        if (refused_.started()) return std::unexpected(refused_.message());
        return std::unexpected(p.error());
      }
      if (p->arg1 != local_) continue;
      if (p->cmd == cmdCLSE) {
        if (refused_.started()) return std::unexpected(refused_.message());
        return event::closed;
      }
      if (p->cmd == cmdOKAY) {
        if (!refused_.started()) return event::okay;
        continue;
      }
      if (p->cmd != cmdWRTE) continue;
      // Acknowledged before anything else: the rest of a refusal waits for it.
      (void)sendPacket(c_, cmdOKAY, local_, remote_);
      if (refused_.started()) {
        refused_.add(p->payload);
      } else if (!refused_.begin(p->payload)) {
        return event::verdictOK;
      }
      if (refused_.complete()) return std::unexpected(refused_.message());
      renewDeadline();
    }
  }

 private:
  void renewDeadline() {
    if (pace_.stall.count() <= 0) return;  // the caller's deadline holds
    auto when = clock::now() + pace_.stall;
    if (pace_.ceiling != clock::time_point{}) when = std::min(when, pace_.ceiling);
    c_.setDeadline(when);
  }

  connection& c_;
  std::uint32_t local_;
  std::uint32_t remote_;
  const syncPace& pace_;
  refusal refused_;
};

}  // namespace

std::string le32(std::uint32_t v) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

std::string buildSyncStream(std::string_view remotePath, std::string_view file,
                            std::uint32_t mtime) {
  std::string pathText(remotePath);
  pathText.append(fileMode);
  std::string out;
  out.reserve(16 + pathText.size() + file.size() + 8 * (file.size() / dataRecordMax + 1));
  out += "SEND";
  out += le32(static_cast<std::uint32_t>(pathText.size()));
  out += pathText;
  for (std::size_t off = 0; off < file.size(); off += dataRecordMax) {
    std::size_t n = std::min(dataRecordMax, file.size() - off);
    out += "DATA";
    out += le32(static_cast<std::uint32_t>(n));
    out.append(file.substr(off, n));
  }
  out += "DONE";
  out += le32(mtime);
  return out;
}

std::expected<void, std::string> pushFileSync(connection& c, std::uint32_t localID,
                                              std::string_view remotePath, std::string_view file,
                                              std::size_t maxChunk, const progressFunc& progress,
                                              const syncPace& pace) {
  static constexpr std::string_view syncService{"sync:\0", 6};
  if (auto s = sendPacket(c, cmdOPEN, localID, 0, syncService); !s) return s;
  auto remote = waitForOkay(c, localID);
  if (!remote) return std::unexpected(remote.error());
  const std::uint32_t remoteID = *remote;
  syncReader reader(c, localID, remoteID, pace);

  const std::string stream = buildSyncStream(remotePath, file, nowSeconds());
  const std::size_t total = stream.size();
  maxChunk = std::max<std::size_t>(maxChunk, 1);
  bool verdictOK = false;  // the TV said OKAY before acknowledging the last packet
  for (std::size_t off = 0; off < total;) {
    const std::size_t n = std::min(maxChunk, total - off);
    if (auto s = sendPacket(c, cmdWRTE, localID, remoteID, std::string_view(stream).substr(off, n));
        !s)
      return s;
    for (;;) {
      auto e = reader.next();
      if (!e) return std::unexpected(e.error());
      if (*e == syncReader::event::closed)
        return std::unexpected(std::string("TV SDB akışını beklenmedik şekilde kapattı"));
      if (*e == syncReader::event::okay) break;
      if (off + n == total) verdictOK = true;  // early verdict; other WRTEs mean nothing yet
    }
    if (progress) {
      auto pct = 52 + static_cast<int>((static_cast<std::uint64_t>(off + n) * 20) / total);
      progress("push", std::min(pct, 72), "TV'ye dosya aktarılıyor...");
    }
    off += n;
  }
  while (!verdictOK) {
    auto e = reader.next();
    if (!e) return std::unexpected(e.error());
    if (*e == syncReader::event::closed) break;
    if (*e == syncReader::event::verdictOK) verdictOK = true;
  }
  return sendPacket(c, cmdCLSE, localID, remoteID);
}

}  // namespace dorvel::sdb
