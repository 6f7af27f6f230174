// Start-up and lifetime: the real program as separate processes, and the
// idle watcher in a child process with shortened times.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "main/handover.h"
#include "main/log.h"
#include "main/test_http.h"
#include "main/test_util.h"

extern char** environ;

namespace dorvel::testing {
namespace {

namespace fs = std::filesystem;

// Waits up to `limit` for `pid` to end; its wait status, or nothing.
std::optional<int> waitExit(pid_t pid, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

// The program is built next to this test executable.
std::string programPath() {
  std::error_code ec;
  auto self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : (self.parent_path() / "dorvel-tv-kurulum").string();
}

// Starts the real program (or `bin`, a path to it) with the sandbox's tmp/
// as TMPDIR and its stand-in opener on PATH; its standard error goes to
// `errFile` in the sandbox.
pid_t startProgram(const browserSandbox& box, const std::string& errFile, std::string bin = programPath()) {
  std::vector<std::string> env = {"TMPDIR=" + box.tmp().string(),
                                  "PATH=" + box.bin().string() + ":/usr/bin:/bin"};
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> argv = {bin.data(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 2, (box.dir / errFile).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  int err = ::posix_spawn(&pid, bin.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  return err == 0 ? pid : -1;
}

// The wizard port as the page reaches it; of the body, the first bytes
// that come, or all of it when `whole`.
reply get47940(const std::string& target, bool whole = false) {
  asio::io_context ioc;
  tcp::socket sock(ioc);
  boost::system::error_code ec;
  sock.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 47940), ec);
  if (ec) return {};
  std::string raw = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:47940\r\nConnection: close\r\n\r\n";
  asio::write(sock, asio::buffer(raw), ec);
  beast::flat_buffer buf;
  http::response_parser<http::buffer_body> p;
  http::read_header(sock, buf, p, ec);
  reply r;
  if (ec) return r;
  r.status = p.get().result_int();
  // Enough of the body for the tests: the first bytes that come.
  while ((whole || r.body.empty()) && !ec && !p.is_done()) {
    char chunk[8192];
    p.get().body().data = chunk;
    p.get().body().size = sizeof chunk;
    http::read_some(sock, buf, p, ec);
    if (ec == http::error::need_buffer) ec = {};
    r.body.append(chunk, sizeof chunk - p.get().body().size);
  }
  return r;
}

TEST(Wizard, SecondStartHandsOverAndLeavesTheFirstAlone) {
  if (!fs::exists(programPath())) GTEST_SKIP() << "program not built";
  if (!portFree(47940)) GTEST_SKIP() << "port 47940 is in use on this machine";
  browserSandbox box;
  pid_t first = startProgram(box, "first.err");
  ASSERT_GT(first, 0);
  struct reaper {
    pid_t pid;
    ~reaper() {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  } reapFirst{first};

  ASSERT_TRUE(eventually([&] { return slurp(box.log()).find("Dorvel TV Kurulum started, host IP ") != std::string::npos; }));
  ASSERT_TRUE(eventually([&] { return get47940("/").status == 200; }));
  const std::string page = get47940("/", true).body;
  const auto at = page.find("TOKEN = \"");
  ASSERT_NE(at, std::string::npos);
  // The greeting first (the install's state may come in the same read).
  EXPECT_TRUE(get47940("/api/events?token=" + page.substr(at + 9, 32)).body.starts_with(": hello\n\n"));
  EXPECT_EQ(get47940("/api/events").status, 403);
  // The first start opens the wizard address after its short delay.
  ASSERT_TRUE(eventually([&] { return count(box.opened(), "1|http://127.0.0.1:47940/\n") == 1; }));
  const std::string logBefore = slurp(box.log());

  pid_t second = startProgram(box, "second.err");
  ASSERT_GT(second, 0);
  auto status = waitExit(second, 10s);
  ASSERT_TRUE(status) << "the second start did not end";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  EXPECT_EQ(slurp(box.dir / "second.err"), "");  // logs nothing
  EXPECT_TRUE(eventually([&] { return count(box.opened(), "1|http://127.0.0.1:47940/\n") == 2; }));

  // The first one still serves, and its log is intact.
  EXPECT_EQ(::waitpid(first, nullptr, WNOHANG), 0);
  EXPECT_EQ(get47940("/").status, 200);
  EXPECT_TRUE(slurp(box.log()).starts_with(logBefore));
  EXPECT_NE(logBefore.find("Dorvel TV Kurulum started"), std::string::npos);
  // Every line of the log also went to standard error.
  EXPECT_TRUE(eventually([&] { return slurp(box.dir / "first.err") == slurp(box.log()); }))
      << slurp(box.dir / "first.err");
}

// The processes serving after a hand-over from `exe`: their command line is
// `exe` and the serving flag.
std::vector<pid_t> servingProcesses(const std::string& exe) {
  const std::string want = exe + '\0' + std::string(servingFlag) + '\0';
  std::vector<pid_t> found;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (slurp(e.path() / "cmdline") == want) found.push_back(static_cast<pid_t>(std::stoi(name)));
  }
  return found;
}

TEST(Wizard, AnAppBundleHandsTheServingToAProcessOfItsOwnAndTheNextStartOpensThePage) {
  if (!fs::exists(programPath())) GTEST_SKIP() << "program not built";
  if (!portFree(47940)) GTEST_SKIP() << "port 47940 is in use on this machine";
  browserSandbox box;
  // The executable where a Mac app's is, as LaunchServices starts it.
  const fs::path macos = box.dir / "Dorvel TV Kurulum.app" / "Contents" / "MacOS";
  fs::create_directories(macos);
  const std::string exe = (macos / "Dorvel TV Kurulum").string();
  fs::create_symlink(programPath(), exe);
  struct reaper {
    std::string exe;
    ~reaper() {
      // Not this process's children: ended by id, then watched until gone.
      for (pid_t pid : servingProcesses(exe)) ::kill(pid, SIGTERM);
      eventually([&] { return servingProcesses(exe).empty(); });
    }
  } reapServing{exe};

  pid_t launcher = startProgram(box, "launcher.err", exe);
  ASSERT_GT(launcher, 0);
  auto status = waitExit(launcher, 10s);
  ASSERT_TRUE(status) << "the launcher did not end";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);

  // Another process serves, in a session of its own, and opens the page.
  ASSERT_TRUE(eventually([&] { return get47940("/").status == 200; })) << slurp(box.dir / "launcher.err");
  auto serving = servingProcesses(exe);
  ASSERT_EQ(serving.size(), 1u);
  EXPECT_NE(serving[0], launcher);
  EXPECT_EQ(::getsid(serving[0]), serving[0]);
  ASSERT_TRUE(eventually([&] { return count(box.opened(), "1|http://127.0.0.1:47940/\n") == 1; }));
  ASSERT_TRUE(eventually([&] { return slurp(box.log()).find("Dorvel TV Kurulum started") != std::string::npos; }));
  const std::string logBefore = slurp(box.log());

  // A double-click on the app starts it again: that start finds the port
  // taken and opens the page of the one that serves.
  pid_t again = startProgram(box, "again.err", exe);
  ASSERT_GT(again, 0);
  status = waitExit(again, 10s);
  ASSERT_TRUE(status) << "the second start did not end";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  EXPECT_TRUE(eventually([&] { return count(box.opened(), "1|http://127.0.0.1:47940/\n") == 2; })) << box.opened();
  EXPECT_TRUE(eventually([&] { return servingProcesses(exe) == serving; }));
  EXPECT_EQ(get47940("/").status, 200);
  EXPECT_TRUE(slurp(box.log()).starts_with(logBefore));
  EXPECT_EQ(slurp(box.dir / "again.err"), "");
}

TEST(Wizard, AbandonmentRuleWithTheProgramsOwnTimes) {
  app a("t", "");
  const auto last = std::chrono::steady_clock::now();
  struct {
    const char* what;
    std::chrono::steady_clock::duration since;
    bool stream, installing, abandoned;
  } cases[] = {
      {"just started", 0s, false, false, false},
      {"170 s", 170s, false, false, false},
      {"exactly 180 s is not more than 180 s", 180s, false, false, false},
      {"just over 180 s", 180s + 1ns, false, false, true},
      {"181 s", 181s, false, false, true},
      {"a page is open", 181s, true, false, false},
      {"an install runs without a page", 181s, false, true, false},
      {"both, an hour later", 3600s, true, true, false},
  };
  for (const auto& c : cases) {
    auto q = std::make_shared<eventQueue>();
    {
      std::lock_guard lock(a.mu);
      a.lastSeen = last;
      a.installing = c.installing;
      a.clients.clear();
      if (c.stream) a.clients.insert(q);
    }
    EXPECT_EQ(a.abandoned(last + c.since), c.abandoned) << c.what;
  }
}

TEST(Wizard, IdleWatcherEndsTheProcessWithStatusZero) {
  browserSandbox box;
  const std::string tmp = box.tmp().string();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("TMPDIR", tmp.c_str(), 1);
    setupLog();
    appTimings t;
    t.idleTick = 50ms;
    t.abandonAfter = 300ms;
    app a("t", "", t);
    a.exitWhenAbandoned();
  }
  ASSERT_GT(pid, 0);
  auto status = waitExit(pid, 20s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  std::string log = slurp(box.log());
  EXPECT_TRUE(log.ends_with(" wizard closed, exiting\n")) << log;
  EXPECT_EQ(count(log, "\n"), 1u);
}

}  // namespace
}  // namespace dorvel::testing
