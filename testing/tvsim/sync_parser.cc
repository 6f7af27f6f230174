#include "testing/tvsim/sync_parser.h"

#include <ctime>

namespace tvsim {

void syncParser::feed(const bytes& data) {
  if (done_) {
    note_("ERROR", "sync bytes after DONE: " + std::to_string(data.size()));
    return;
  }
  buf_.insert(buf_.end(), data.begin(), data.end());
  while (!done_ && buf_.size() - pos_ >= 8) {
    const std::uint8_t* r = buf_.data() + pos_;
    std::string id(reinterpret_cast<const char*>(r), 4);
    std::uint32_t n = r[4] | r[5] << 8 | r[6] << 16 | static_cast<std::uint32_t>(r[7]) << 24;
    if (id == "DONE") {
      pos_ += 8;
      done_ = true;
      long long now = static_cast<long long>(time(nullptr)) & 0xFFFFFFFFLL;
      long long diff = now - static_cast<long long>(n);
      note_("SYNC", "DONE " + std::to_string(n));
      if (!sawSend_) note_("ERROR", "sync DONE without SEND");
      if (diff > 86400 || diff < -86400) note_("ERROR", "sync DONE time far from now: " + std::to_string(n));
      if (buf_.size() > pos_) note_("ERROR", "sync bytes after DONE in the same packet");
      break;
    }
    if (id != "SEND" && id != "DATA") {
      note_("ERROR", "unknown sync record " + hex(r, 4));
      done_ = true;  // out of step; nothing sensible follows
      break;
    }
    if (buf_.size() - pos_ < 8 + static_cast<std::size_t>(n)) break;  // wait for the rest
    const std::uint8_t* body = r + 8;
    if (id == "SEND") {
      std::string text(reinterpret_cast<const char*>(body), n);
      if (sawSend_) note_("ERROR", "second sync SEND");
      sawSend_ = true;
      auto comma = text.rfind(',');
      path_ = comma == std::string::npos ? text : text.substr(0, comma);
      std::string mode = comma == std::string::npos ? "" : text.substr(comma + 1);
      note_("SYNC", "SEND " + path_ + " " + mode);
      if (mode != "33204") note_("ERROR", "sync SEND mode is '" + mode + "', not 33204");
      if (path_.empty() || path_[0] != '/') note_("ERROR", "sync SEND path not absolute");
    } else {
      if (!sawSend_) note_("ERROR", "sync DATA before SEND");
      if (n == 0 || n > 32768) note_("ERROR", "sync DATA size " + std::to_string(n));
      file_.insert(file_.end(), body, body + n);
      note_("SYNC", "DATA " + std::to_string(n));
    }
    pos_ += 8 + n;
  }
  if (pos_ > 1 << 20) {
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(pos_));
    pos_ = 0;
  }
}

}  // namespace tvsim
