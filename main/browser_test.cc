#include "main/browser.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "main/log.h"
#include "main/token.h"
#include "main/test_util.h"

namespace dorvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::slurp;

// A scratch PATH and TMPDIR for the duration of one test.
struct scratchEnv {
  fs::path dir;
  std::string oldPath, oldTmp;
  scratchEnv() {
    char tmpl[] = "/tmp/dorvel-browser-XXXXXX";
    dir = ::mkdtemp(tmpl);
    fs::create_directories(dir / "bin");
    oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    oldTmp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    ::setenv("PATH", (dir / "bin").c_str(), 1);
    ::setenv("TMPDIR", dir.c_str(), 1);
    setupLog();
  }
  ~scratchEnv() {
    ::setenv("PATH", oldPath.c_str(), 1);
    ::setenv("TMPDIR", oldTmp.c_str(), 1);
    fs::remove_all(dir);
  }
};

TEST(OpenBrowser, PassesTheAddressAsItsOnlyArgument) {
  scratchEnv env;
  const fs::path seen = env.dir / "seen";
  for (const char* name : {"xdg-open", "open"}) {
    std::ofstream f(env.dir / "bin" / name);
    f << "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" > '" << seen.string() << ".part'\n/bin/mv '"
      << seen.string() << ".part' '" << seen.string() << "'\n";
    f.close();
    fs::permissions(env.dir / "bin" / name, fs::perms::owner_all);
  }
  const std::string url = "https://example.invalid/a b?x=1&y='2'";
  openBrowser(url);  // returns without waiting for the opener
  for (int i = 0; i < 500 && !fs::exists(seen); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(slurp(seen), "1|" + url + "\n");
  EXPECT_EQ(slurp(logPath()), "");
}

TEST(OpenBrowser, MissingOpenerIsLoggedAndIgnored) {
  scratchEnv env;  // PATH holds no opener at all
  openBrowser("http://127.0.0.1:47940/");
  std::regex line(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} browser open failed: exec: "(xdg-)?open": executable file not found in \$PATH\n)");
  EXPECT_TRUE(std::regex_match(slurp(logPath()), line)) << slurp(logPath());
}

TEST(RandomToken, ThirtyTwoLowerCaseHexDigitsFreshEachTime) {
  std::regex hex("[0-9a-f]{32}");
  std::string a = randomToken(), b = randomToken();
  EXPECT_TRUE(std::regex_match(a, hex)) << a;
  EXPECT_TRUE(std::regex_match(b, hex)) << b;
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace dorvel
