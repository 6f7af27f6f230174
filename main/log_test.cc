#include "main/log.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
}

TEST(Log, CreatesTheFileWithMode0600) {
  tmpdirEnv env;
  ::setenv("TMPDIR", env.dir.c_str(), 1);
  const std::string path = env.dir + "/dorvel-tv-kurulum.log";
  ASSERT_FALSE(std::filesystem::exists(path));
  // No mask, so the mode is the one the program asks for.
  mode_t old = ::umask(0);
  setupLog();
  ::umask(old);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Whatever another program left at the log's path, the log ends up in a
// fresh regular file of this user, mode 0600, with one name, and nothing
// the path pointed at is written, emptied or changed in mode.
TEST(Log, NeverFollowsWhatIsPlantedAtItsPath) {
  struct plant {
    const char* what;
    void (*make)(const std::string& path, const std::string& victim);
  };
  const plant plants[] = {
      {"a symbolic link to a file of ours",
       [](const std::string& p, const std::string& v) { ASSERT_EQ(::symlink(v.c_str(), p.c_str()), 0); }},
      {"a dangling symbolic link",
       [](const std::string& p, const std::string& v) {
         ASSERT_EQ(::symlink((v + ".none").c_str(), p.c_str()), 0);
       }},
      {"a hard link to a file of ours",
       [](const std::string& p, const std::string& v) { ASSERT_EQ(::link(v.c_str(), p.c_str()), 0); }},
      {"a fifo", [](const std::string& p, const std::string&) { ASSERT_EQ(::mkfifo(p.c_str(), 0666), 0); }},
      {"an earlier run's log readable by all",
       [](const std::string& p, const std::string&) {
         std::ofstream(p) << "old run\n";
         ASSERT_EQ(::chmod(p.c_str(), 0666), 0);
       }},
  };
  for (const auto& c : plants) {
    SCOPED_TRACE(c.what);
    tmpdirEnv env;
    ::setenv("TMPDIR", env.dir.c_str(), 1);
    const std::string path = env.dir + "/dorvel-tv-kurulum.log";
    const std::string victim = env.dir + "/victim";
    std::ofstream(victim) << "keep me\n";
    ASSERT_EQ(::chmod(victim.c_str(), 0644), 0);
    c.make(path, victim);
    setupLog();
    logLine("fresh");
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    std::string text = slurp(path);
    EXPECT_NE(text.find(" fresh\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("old run"), std::string::npos);
    EXPECT_EQ(slurp(victim), "keep me\n");
    ASSERT_EQ(::stat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_FALSE(std::filesystem::exists(victim + ".none"));
  }
}

TEST(Log, EveryLineAlsoGoesToStandardError) {
  tmpdirEnv env;
  ::setenv("TMPDIR", env.dir.c_str(), 1);
  setupLog();
  const std::string errPath = env.dir + "/stderr";
  int saved = ::dup(STDERR_FILENO);
  ASSERT_GE(saved, 0);
  int fd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ::dup2(fd, STDERR_FILENO);
  ::close(fd);
  logLine("to both");
  logLine("install failed: x\n");
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  std::string err = slurp(errPath);
  EXPECT_EQ(err, slurp(env.dir + "/dorvel-tv-kurulum.log"));
  std::regex lines(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} to both\n\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} install failed: x\n)");
  EXPECT_TRUE(std::regex_match(err, lines)) << err;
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
