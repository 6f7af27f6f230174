#include "main/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>

namespace dorvel {

namespace {

std::mutex logMu;
int logFd = -1;  // guarded by logMu

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string stamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &local);
  return buf;
}

}  // namespace

std::string logPath() {
  const char* dir = std::getenv("TMPDIR");
  std::filesystem::path base = (dir && *dir) ? dir : "/tmp";
  return (base / "dorvel-tv-kurulum.log").lexically_normal().string();
}

void setupLog() {
  int fd = ::open(logPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::lock_guard lock(logMu);
  if (logFd >= 0) ::close(logFd);
  logFd = fd;
}

void logLine(std::string_view message) {
  std::string line = stamp();
  line += message;
  if (line.back() != '\n') line += '\n';
  std::lock_guard lock(logMu);
  if (logFd >= 0) writeAll(logFd, line);
  writeAll(STDERR_FILENO, line);
}

void logFatal(std::string_view message) {
  logLine(message);
  std::_Exit(1);
}

}  // namespace dorvel
