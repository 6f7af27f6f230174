/*
 * Copies the stretches between matches into a new string, so text brought in by a replacement is
 * never searched for further matches.
 */
#include "signer/text.h"

namespace dorvel::signer {

std::string replaceAll(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  for (auto hit = s.find(from); hit != std::string_view::npos; hit = s.find(from, pos)) {
    out.append(s, pos, hit - pos);
    out.append(to);
    pos = hit + from.size();
  }
  out.append(s, pos);
  return out;
}

}  // namespace dorvel::signer
