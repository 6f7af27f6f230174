// One simulated TV: state shared by all its connections and the SDB daemon
// session that serves one connection.
#pragma once

#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "testing/tvsim/options.h"
#include "testing/tvsim/wire.h"

namespace tvsim {

// The packet log: one line per event, flushed at once so tests can read it
// while the TV runs.
class packetLog {
 public:
  explicit packetLog(const std::string& path);
  ~packetLog();
  void line(int conn, const std::string& text);

 private:
  std::mutex mu_;
  FILE* f_ = nullptr;
};

class tv {
 public:
  explicit tv(options o);
  const options& opts() const { return o_; }
  packetLog& log() { return log_; }

  // True when the configured fault should fire now (counts down --fault-count).
  bool fault(const std::string& name);

  void storeFile(const std::string& path, bytes data);
  // The stored file, or false when nothing was pushed to that path.
  bool file(const std::string& path, bytes& out);

  // Decides the outcome of one install attempt by the install mode.
  bool installAttemptSucceeds();
  // The failure line this install attempt prints by --install-fails, or "".
  std::optional<pieces> scriptedFailure();
  void uninstalled();

 private:
  options o_;
  packetLog log_;
  std::mutex mu_;
  int faultsLeft_;
  std::map<std::string, bytes> files_;
  bool failedOnce_ = false;
  bool uninstalledSinceFailure_ = false;
  bool removed_ = false;  // the app was uninstalled
  int installFailsLeft_;
};

// Serves one accepted connection until the host goes away.
void serve(tv& t, int fd, int conn, const std::string& peer);

}  // namespace tvsim
