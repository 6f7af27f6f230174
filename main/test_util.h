// Small helpers shared by the main unit's tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "net/http_server.h"

namespace dorvel::testing {

// The whole file, or "" when it cannot be read.
inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream f(p);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Polls `cond` for up to 10 s.
inline bool eventually(const std::function<bool()>& cond) {
  for (int i = 0; i < 500; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Whether a listener could take 127.0.0.1:`port` right now.
inline bool portFree(std::uint16_t port) { return net::httpServer::listen("127.0.0.1", port).has_value(); }

}  // namespace dorvel::testing
