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

std::uint32_t nowSeconds() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(s.count()));
}

std::expected<void, std::string> readVerdict(connection& c, std::uint32_t localID,
                                             std::uint32_t remoteID) {
  for (;;) {
    auto p = readPacket(c);
    if (!p) return std::unexpected(p.error());
    if (p->arg1 != localID) continue;
    if (p->cmd == cmdCLSE) return {};
    if (p->cmd != cmdWRTE) continue;
    (void)sendPacket(c, cmdOKAY, localID, remoteID);  // the verdict is what counts
    const std::string& v = p->payload;
    if (v.size() >= 4 && v.compare(0, 4, "FAIL") == 0) {
      std::string reason = v.size() > 8 ? v.substr(8) : "Bilinmeyen dosya aktarım hatası";
      return std::unexpected("TV dosya aktarımını reddetti: " + reason);
    }
    return {};
  }
}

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
                                              std::size_t maxChunk, const progressFunc& progress) {
  static constexpr std::string_view syncService{"sync:\0", 6};
  if (auto s = sendPacket(c, cmdOPEN, localID, 0, syncService); !s) return s;
  auto remote = waitForOkay(c, localID);
  if (!remote) return std::unexpected(remote.error());
  const std::uint32_t remoteID = *remote;

  const std::string stream = buildSyncStream(remotePath, file, nowSeconds());
  const std::size_t total = stream.size();
  maxChunk = std::max<std::size_t>(maxChunk, 1);
  for (std::size_t off = 0; off < total;) {
    const std::size_t n = std::min(maxChunk, total - off);
    if (auto s = sendPacket(c, cmdWRTE, localID, remoteID, std::string_view(stream).substr(off, n));
        !s)
      return s;
    if (auto ok = waitForOkay(c, localID); !ok) return std::unexpected(ok.error());
    if (progress) {
      auto pct = 52 + static_cast<int>((static_cast<std::uint64_t>(off + n) * 20) / total);
      progress("push", std::min(pct, 72), "TV'ye dosya aktarılıyor...");
    }
    off += n;
  }
  if (auto v = readVerdict(c, localID, remoteID); !v) return v;
  return sendPacket(c, cmdCLSE, localID, remoteID);
}

}  // namespace dorvel::sdb
