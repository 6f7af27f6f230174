#include "testing/tvsim/sync_parser.h"

#include <algorithm>
#include <ctime>

namespace tvsim {

void syncParser::headerDone() {
  id_.assign(reinterpret_cast<const char*>(head_), 4);
  std::uint32_t n = head_[4] | head_[5] << 8 | head_[6] << 16 | static_cast<std::uint32_t>(head_[7]) << 24;
  headLen_ = 0;
  if (id_ == "DONE") {
    done_ = true;
    long long now = static_cast<long long>(time(nullptr)) & 0xFFFFFFFFLL;
    long long diff = now - static_cast<long long>(n);
    note_("SYNC", "DONE " + std::to_string(n));
    if (!sawSend_) note_("ERROR", "sync DONE without SEND");
    if (diff > 86400 || diff < -86400) note_("ERROR", "sync DONE time far from now: " + std::to_string(n));
    return;
  }
  if (id_ == "SEND") {
    if (sawSend_) note_("ERROR", "second sync SEND");
    sawSend_ = true;
    sendText_.clear();
  } else if (id_ == "DATA") {
    if (!sawSend_) note_("ERROR", "sync DATA before SEND");
    if (n == 0 || n > 32768) note_("ERROR", "sync DATA size " + std::to_string(n));
    note_("SYNC", "DATA " + std::to_string(n));
  } else {
    note_("ERROR", "unknown sync record " + hex(head_, 4));
    done_ = true;  // out of step; nothing sensible follows
    return;
  }
  bodyLeft_ = n;
  if (n == 0 && id_ == "SEND") note_("ERROR", "sync SEND without a path");
}

void syncParser::feed(const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    if (done_) {
      note_("ERROR", "sync bytes after DONE: " + std::to_string(n));
      return;
    }
    if (bodyLeft_ == 0) {
      std::size_t take = std::min(n, sizeof head_ - headLen_);
      std::copy(p, p + take, head_ + headLen_);
      headLen_ += take;
      p += take;
      n -= take;
      if (headLen_ == sizeof head_) headerDone();
      continue;
    }
    std::size_t take = std::min(n, bodyLeft_);
    if (id_ == "SEND") {
      sendText_.append(reinterpret_cast<const char*>(p), take);
    } else {
      if (keep_) file_.insert(file_.end(), p, p + take);
      size_ += take;
    }
    p += take;
    n -= take;
    bodyLeft_ -= take;
    if (bodyLeft_ == 0 && id_ == "SEND") {
      auto comma = sendText_.rfind(',');
      path_ = comma == std::string::npos ? sendText_ : sendText_.substr(0, comma);
      std::string mode = comma == std::string::npos ? "" : sendText_.substr(comma + 1);
      note_("SYNC", "SEND " + path_ + " " + mode);
      if (mode != "33204") note_("ERROR", "sync SEND mode is '" + mode + "', not 33204");
      if (path_.empty() || path_[0] != '/') note_("ERROR", "sync SEND path not absolute");
    }
  }
}

}  // namespace tvsim
