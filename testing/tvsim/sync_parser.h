// The TV's reading of a sync byte stream: SEND "<path>,<mode>", DATA
// records of 1..32768 bytes, DONE <mtime>. Complains about anything a
// well-behaved host would not send. Records may be cut anywhere across
// packets.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "testing/tvsim/wire.h"

namespace tvsim {

class syncParser {
 public:
  // note(kind, text): kind is "SYNC" for records, "ERROR" for mistakes.
  using noteFunc = std::function<void(const std::string& kind, const std::string& text)>;
  // keep: whether the file's bytes are kept (a benchmark sink drops them).
  syncParser(noteFunc note, bool keep) : note_(std::move(note)), keep_(keep) {}

  void feed(const std::uint8_t* p, std::size_t n);
  bool done() const { return done_; }
  const std::string& path() const { return path_; }
  const bytes& file() const { return file_; }
  std::size_t size() const { return size_; }

 private:
  void headerDone();

  noteFunc note_;
  bool keep_;
  std::uint8_t head_[8];
  std::size_t headLen_ = 0;
  std::string id_;
  std::size_t bodyLeft_ = 0;  // bytes of the current SEND or DATA body still to come
  std::string sendText_;
  bool sawSend_ = false;
  bool done_ = false;
  std::string path_;
  bytes file_;
  std::size_t size_ = 0;
};

}  // namespace tvsim
