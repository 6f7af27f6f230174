// A TV's answer on its plain-HTTP info endpoint, as hostile as it likes,
// against the tolerant reader: any framing, any JSON, raw control
// characters and bytes that are not UTF-8.
//
// Input: the first byte says whether the stream has ended (odd) or not;
// the rest is the answer.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tvinfo/info.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool ended = data[0] & 1;
  std::string_view answer(reinterpret_cast<const char*>(data + 1), size - 1);
  (void)dorvel::tvinfo::infoAnswerComplete(answer);
  if (auto tv = dorvel::tvinfo::parseInfoAnswer(answer, "192.168.1.23", ended)) {
    if (tv->IP != "192.168.1.23") __builtin_trap();
  }
  return 0;
}
