// Starting a simulated TV from a test: runs the tvsim executable with the
// given options, waits for its "listening" line and reads its packet log.
// Header-only so that any unit's tests and the benchmarks can use it.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tvsim {

// Where the build put tvsim: $DORVEL_BINARY_DIR/testing/tvsim/tvsim, or
// found upwards from the running test executable's folder in the build tree.
inline std::string binaryPath() {
  const std::string rel = "/testing/tvsim/tvsim";
  if (const char* dir = getenv("DORVEL_BINARY_DIR")) return dir + rel;
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    std::string dir(self, static_cast<std::size_t>(n));
    for (int up = 0; up < 5; ++up) {
      dir = dir.substr(0, dir.rfind('/'));
      if (dir.empty()) break;
      if (access((dir + rel).c_str(), X_OK) == 0) return dir + rel;
    }
  }
  return "build" + rel;
}

class process {
 public:
  // listen: "127.0.0.1:0" picks a free port. Throws std::runtime_error when
  // the TV does not come up within 5 s.
  explicit process(std::vector<std::string> args, std::string listen = "127.0.0.1:0") {
    char tmpl[] = "/tmp/tvsim-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    logPath_ = dir_ + "/packets.log";
    std::vector<std::string> argv = {binaryPath(), "--listen", listen, "--log", logPath_};
    argv.insert(argv.end(), args.begin(), args.end());

    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      std::vector<char*> cargv;
      for (auto& a : argv) cargv.push_back(a.data());
      cargv.push_back(nullptr);
      execv(cargv[0], cargv.data());
      _exit(127);
    }
    close(out[1]);
    std::string line;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (line.find('\n') == std::string::npos) {
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      until - std::chrono::steady_clock::now())
                                      .count());
      pollfd p{out[0], POLLIN, 0};
      char buf[256];
      ssize_t n = 0;
      if (left <= 0 || poll(&p, 1, left) <= 0 || (n = read(out[0], buf, sizeof buf)) <= 0) {
        close(out[0]);
        stop();
        throw std::runtime_error("tvsim did not start: " + argv[0] + " --listen " + listen);
      }
      line.append(buf, static_cast<std::size_t>(n));
    }
    close(out[0]);
    // "listening <host>:<port>", or "-" without SDB, then " info <host>:<port>"
    line = line.substr(0, line.find('\n'));
    auto portOf = [](const std::string& where) {
      auto colon = where.rfind(':');
      return colon == std::string::npos ? std::uint16_t{0}
                                        : static_cast<std::uint16_t>(std::stoi(where.substr(colon + 1)));
    };
    auto info = line.find(" info ");
    port_ = portOf(line.substr(0, info));
    if (info != std::string::npos) infoPort_ = portOf(line.substr(info + 6));
  }

  ~process() {
    stop();
    std::remove(logPath_.c_str());
    rmdir(dir_.c_str());
  }
  process(const process&) = delete;
  process& operator=(const process&) = delete;

  std::uint16_t port() const { return port_; }
  // The info endpoint's port (--info), 0 without one.
  std::uint16_t infoPort() const { return infoPort_; }

  std::vector<std::string> log() const {
    std::vector<std::string> lines;
    std::ifstream in(logPath_);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }

  // Lines of the log that contain `part`.
  std::vector<std::string> lines(const std::string& part) const {
    std::vector<std::string> out;
    for (auto& l : log())
      if (l.find(part) != std::string::npos) out.push_back(l);
    return out;
  }

  // Waits until `count` lines contain `part` (the TV logs as it goes, and
  // may still be reading the client's last packets). False after `limit`.
  bool waitFor(const std::string& part, std::size_t count = 1,
               std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) const {
    auto until = std::chrono::steady_clock::now() + limit;
    while (lines(part).size() < count) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

 private:
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int st;
      waitpid(pid_, &st, 0);
      pid_ = -1;
    }
  }

  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  std::uint16_t infoPort_ = 0;
  std::string dir_;
  std::string logPath_;
};

}  // namespace tvsim
