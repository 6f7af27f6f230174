#include "sdb/sync.h"

#include <algorithm>
#include <chrono>
#include <optional>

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

// Reads the sync stream, acknowledging every WRTE of it (the TV sends
// nothing more on the stream before that). A refusal ends the push at once,
// whenever it comes.
class syncReader {
 public:
  syncReader(connection& c, std::uint32_t localID, std::uint32_t remoteID, const syncPace& pace)
      : c_(c), local_(localID), remote_(remoteID), pace_(pace) {
    renewDeadline();
  }

  // okay: the TV acknowledged a packet of ours; verdictOK: "OKAY" and four
  // zero bytes; verdictOther: anything else; closed: CLSE.
  enum class event { okay, verdictOK, verdictOther, closed };

  // The next event of the stream; a refusal or a connection error fails.
  // Only an acknowledgement of our data renews the wait (pace.stall, never
  // past the ceiling): whatever else the TV sends does not keep a push
  // alive that it no longer takes.
  std::expected<event, std::string> next() {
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
        if (refused_.started()) continue;
        renewDeadline();
        return event::okay;
      }
      if (p->cmd != cmdWRTE) continue;
      // Acknowledged before anything else: the rest of a refusal waits for it.
      (void)sendPacket(c_, cmdOKAY, local_, remote_);
      if (refused_.started()) {
        refused_.add(p->payload);
      } else if (!verdict_.empty() || !refused_.begin(p->payload)) {
        verdict_.append(p->payload.substr(0, verdictSize - std::min(verdictSize, verdict_.size())));
        // A start of "OKAY" may go on in the next WRTE; anything else is no
        // verdict of success, whatever follows.
        const bool ok = verdict_ == okayVerdict;
        if (!ok && okayVerdict.starts_with(verdict_)) continue;
        verdict_.clear();
        return ok ? event::verdictOK : event::verdictOther;
      }
      if (refused_.complete()) return std::unexpected(refused_.message());
    }
  }

 private:
  static constexpr std::size_t verdictSize = 8;
  static constexpr std::string_view okayVerdict{"OKAY\0\0\0\0", 8};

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
  std::string verdict_;  // the verdict's bytes so far, over as many WRTEs as the TV likes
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
  // The verdict may come before the OKAY of the last packet (the TV's sync
  // service answers before its daemon acknowledges what it forwarded).
  std::optional<syncReader::event> verdict;
  for (std::size_t off = 0; off < total;) {
    const std::size_t n = std::min(maxChunk, total - off);
    if (auto s = sendPacket(c, cmdWRTE, localID, remoteID, std::string_view(stream).substr(off, n));
        !s)
      return s;
    for (;;) {
      auto e = reader.next();
      if (!e) return std::unexpected(e.error());
      if (*e == syncReader::event::closed)
        return std::unexpected(std::string(off + n == total ? pushUnconfirmedMessage
                                                            : "TV SDB akışını beklenmedik şekilde kapattı"));
      if (*e == syncReader::event::okay) break;
      if (off + n == total) verdict = *e;  // other WRTEs mean nothing yet
    }
    if (progress) {
      auto pct = 52 + static_cast<int>((static_cast<std::uint64_t>(off + n) * 20) / total);
      progress("push", std::min(pct, 72), "TV'ye dosya aktarılıyor...");
    }
    off += n;
  }
  // Only the TV's "OKAY" says the file is there: a sync service that died
  // after acknowledging the data removes what it wrote and closes the
  // stream, or the connection ends, without one.
  while (!verdict) {
    auto e = reader.next();
    if (!e) {
      if (e.error().starts_with(pushRefusedPrefix)) return std::unexpected(e.error());
      return std::unexpected(std::string(pushUnconfirmedMessage));
    }
    if (*e == syncReader::event::closed) return std::unexpected(std::string(pushUnconfirmedMessage));
    if (*e != syncReader::event::okay) verdict = *e;
  }
  if (*verdict != syncReader::event::verdictOK) return std::unexpected(std::string(pushUnconfirmedMessage));
  return sendPacket(c, cmdCLSE, localID, remoteID);
}

}  // namespace dorvel::sdb
