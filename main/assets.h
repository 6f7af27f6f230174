// The asset store: the read-only files built into the program (the wizard
// page, its artwork, the application package and the CA certificate).
// Paths are rooted at "assets", e.g. "assets/poster/dorvel-mark.svg".
// Safe to call from any thread.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace dorvel {

struct assetFile {
  std::string_view path;
  std::string_view bytes;
};

// Every file of the store, in a fixed order.
const std::vector<assetFile>& assetFiles();

// The bytes of one file, or nothing when the store does not hold it.
std::optional<std::string_view> asset(std::string_view path);

}  // namespace dorvel
