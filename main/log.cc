#include "main/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

namespace {

// A file this user alone made and alone can reach: a regular file, ours,
// with no other name. Anything else at the path (a planted link, a fifo, a
// hard link to a file of ours elsewhere, another user's file) is removed and
// a fresh file takes its place; O_EXCL makes sure that no link planted in
// between is followed either.
int openOwnLog(const std::string& path) {
  constexpr int flags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int fd = ::open(path.c_str(), flags);
  if (fd >= 0) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1 &&
        ::fchmod(fd, 0600) == 0 && ::ftruncate(fd, 0) == 0) {
      return fd;
    }
    ::close(fd);
  }
  if (fd >= 0 || errno != ENOENT) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return -1;
  }
  fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0600);
  if (fd < 0) return -1;
  // A mask that took the owner's own bits away is undone.
  ::fchmod(fd, 0600);
  return fd;
}

}  // namespace

void setupLog() {
  int fd = openOwnLog(logPath());
  if (fd < 0) return;
  // Blocking writes from here on (the flag only kept a planted fifo from
  // holding up the open).
  if (int fl = ::fcntl(fd, F_GETFL); fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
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
