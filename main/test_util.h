// Small helpers shared by the main unit's tests.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "main/log.h"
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

// How often `what` occurs in `text` (overlapping occurrences included).
inline std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Whether a listener could take 127.0.0.1:`port` right now.
inline bool portFree(std::uint16_t port) { return net::httpServer::listen("127.0.0.1", port).has_value(); }

// A scratch folder for one test: bin/ with stand-ins for the platform's
// browser openers ("open", "xdg-open") and tmp/ for a TMPDIR. Each call of
// a stand-in adds one line to the file "opened": the number of arguments, a
// bar, the arguments joined by blanks. The environment the test changed
// (PATH, TMPDIR) is put back and the folder removed at the end.
class browserSandbox {
 public:
  // `withOpeners` false leaves bin/ empty: no opener can be found there.
  explicit browserSandbox(bool withOpeners = true) {
    char tmpl[] = "/tmp/dorvel-sandbox-XXXXXX";
    dir = ::mkdtemp(tmpl);
    std::filesystem::create_directories(bin());
    std::filesystem::create_directories(tmp());
    if (!withOpeners) return;
    for (const char* name : {"xdg-open", "open"}) {
      std::ofstream f(bin() / name);
      f << "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$*\" >> '" << (dir / "opened").string() << "'\n";
      f.close();
      std::filesystem::permissions(bin() / name, std::filesystem::perms::owner_all);
    }
  }
  ~browserSandbox() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
    std::filesystem::remove_all(dir);
  }
  browserSandbox(const browserSandbox&) = delete;
  browserSandbox& operator=(const browserSandbox&) = delete;

  std::filesystem::path dir;
  std::filesystem::path bin() const { return dir / "bin"; }
  std::filesystem::path tmp() const { return dir / "tmp"; }
  std::string opened() const { return slurp(dir / "opened"); }

  // This process finds its opener in bin/: first on PATH, or alone.
  void usePath(bool alone = false) {
    const char* old = std::getenv("PATH");
    std::string path = bin().string();
    if (!alone) {
      // Appended, not `":" + …`: GCC 12 at -O3 reports a false -Wrestrict
      // overlap inside the inlined string insert of the latter.
      path += ':';
      path += old ? old : "/usr/bin:/bin";
    }
    set("PATH", path);
  }
  // This process logs to tmp/ from now on.
  void useLog() {
    set("TMPDIR", tmp().string());
    setupLog();
  }
  std::filesystem::path log() const { return tmp() / "dorvel-tv-kurulum.log"; }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  void set(const std::string& name, const std::string& value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
};

}  // namespace dorvel::testing
