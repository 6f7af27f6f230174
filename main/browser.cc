#include "main/browser.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "main/log.h"

extern char** environ;

namespace dorvel {

namespace {

#if defined(__APPLE__)
constexpr const char* opener = "open";
#else
constexpr const char* opener = "xdg-open";
#endif

}  // namespace

void openBrowser(const std::string& url) {
  pid_t pid = 0;
  std::string prog = opener;
  char* argv[] = {prog.data(), const_cast<char*>(url.c_str()), nullptr};
  int err = ::posix_spawnp(&pid, opener, nullptr, nullptr, argv, environ);
  if (err != 0) {
    std::string why = err == ENOENT ? "exec: \"" + prog + "\": executable file not found in $PATH"
                                    : "fork/exec " + prog + ": " + std::strerror(err);
    logLine("browser open failed: " + why);
    return;
  }
  // Nobody waits for the opener, but its exit status must be collected.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace dorvel
