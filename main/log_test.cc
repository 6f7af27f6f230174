#include "main/log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "main/test_util.h"

namespace dorvel {
namespace {

using testing::slurp;

struct tmpdirEnv {
  std::string dir;
  std::string old;
  bool had = false;
  tmpdirEnv() {
    char tmpl[] = "/tmp/dorvel-log-XXXXXX";
    dir = ::mkdtemp(tmpl);
    if (const char* o = std::getenv("TMPDIR")) {
      had = true;
      old = o;
    }
  }
  ~tmpdirEnv() {
    if (had) {
      ::setenv("TMPDIR", old.c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    std::filesystem::remove_all(dir);
  }
};

TEST(Log, PathFollowsTMPDIR) {
  tmpdirEnv env;
  ::unsetenv("TMPDIR");
  EXPECT_EQ(logPath(), "/tmp/dorvel-tv-kurulum.log");
  ::setenv("TMPDIR", "", 1);
  EXPECT_EQ(logPath(), "/tmp/dorvel-tv-kurulum.log");
  ::setenv("TMPDIR", (env.dir + "/").c_str(), 1);
  EXPECT_EQ(logPath(), env.dir + "/dorvel-tv-kurulum.log");
}

TEST(Log, LinesCarryDateAndTimeAndTheFileIsEmptiedAtSetUp) {
  tmpdirEnv env;
  ::setenv("TMPDIR", env.dir.c_str(), 1);
  const std::string path = env.dir + "/dorvel-tv-kurulum.log";
  {
    std::ofstream old(path);
    old << "old run\n";
  }
  setupLog();
  logLine("first");
  logLine("second\n");
  logLine("event scanResult map[localIp: tvs:[]]");
  std::string text = slurp(path);
  std::regex line(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (.*)\n)");
  std::vector<std::string> messages;
  for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it) {
    EXPECT_EQ(it->position(), text.find((*it)[0].str()));
    messages.push_back((*it)[1]);
  }
  EXPECT_EQ(messages, (std::vector<std::string>{"first", "second", "event scanResult map[localIp: tvs:[]]"}));
  EXPECT_EQ(text.find("old run"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(Log, UnopenableFileKeepsTheEarlierOutput) {
  tmpdirEnv env;
  ::setenv("TMPDIR", env.dir.c_str(), 1);
  setupLog();
  ::setenv("TMPDIR", (env.dir + "/missing/dir").c_str(), 1);
  setupLog();  // fails silently
  logLine("still here");
  EXPECT_NE(slurp(env.dir + "/dorvel-tv-kurulum.log").find(" still here\n"), std::string::npos);
}

}  // namespace
}  // namespace dorvel
