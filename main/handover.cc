#include "main/handover.h"

#include <fcntl.h>
#include <spawn.h>

#include <cstring>

extern char** environ;

namespace dorvel {

launchMode chooseLaunch(std::string_view argv0, const std::vector<std::string>& args) {
  if (!args.empty() && args[0] == servingFlag) return launchMode::serve;
  // The folder of the executable must be "<something>.app/Contents/MacOS".
  auto slash = argv0.rfind('/');
  if (slash == std::string_view::npos) return launchMode::serve;
  std::string_view dir = argv0.substr(0, slash);
  constexpr std::string_view tail = ".app/Contents/MacOS";
  if (!dir.ends_with(tail)) return launchMode::serve;
  std::string_view bundle = dir.substr(0, dir.size() - tail.size());
  if (bundle.empty() || bundle.ends_with('/')) return launchMode::serve;
  return launchMode::handOver;
}

std::expected<void, std::string> handOver(const std::string& program) {
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A session of its own: the launcher's end, its terminal or its process
  // group being ended take the serving process with them.
#ifdef POSIX_SPAWN_SETSID
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
#else
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
#endif
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  std::string flag(servingFlag);
  char* argv[] = {const_cast<char*>(program.c_str()), flag.data(), nullptr};
  pid_t pid = -1;
  int err = ::posix_spawn(&pid, program.c_str(), &fa, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (err != 0) return std::unexpected("fork/exec " + program + ": " + std::strerror(err));
  return {};
}

}  // namespace dorvel
