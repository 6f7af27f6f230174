// The TV's reading of a sync byte stream: SEND "<path>,<mode>", DATA
// records of 1..32768 bytes, DONE <mtime>. Complains about anything a
// well-behaved host would not send.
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
  explicit syncParser(noteFunc note) : note_(std::move(note)) {}

  void feed(const bytes& data);
  bool done() const { return done_; }
  const std::string& path() const { return path_; }
  const bytes& file() const { return file_; }

 private:
  noteFunc note_;
  bytes buf_;
  std::size_t pos_ = 0;
  bool sawSend_ = false;
  bool done_ = false;
  std::string path_;
  bytes file_;
};

}  // namespace tvsim
