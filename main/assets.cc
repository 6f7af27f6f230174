#include "main/assets.h"

namespace dorvel {

std::optional<std::string_view> asset(std::string_view path) {
  for (const auto& f : assetFiles()) {
    if (f.path == path) return f.bytes;
  }
  return std::nullopt;
}

}  // namespace dorvel
