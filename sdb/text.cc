#include "sdb/text.h"

namespace dorvel::sdb {

std::string removeZeros(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (c != '\0') out.push_back(c);
  return out;
}

}  // namespace dorvel::sdb
