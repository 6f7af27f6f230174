#include "sdb/notes.h"

#include <atomic>

namespace dorvel::sdb {
namespace {

std::atomic<noteSink> sink{nullptr};

}  // namespace

void setNoteSink(noteSink s) { sink.store(s); }

void note(std::string_view line) {
  if (noteSink s = sink.load()) s(line);
}

}  // namespace dorvel::sdb
