#include "testing/tvsim/tv.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "testing/tvsim/package_check.h"
#include "testing/tvsim/sync_parser.h"

namespace tvsim {

packetLog::packetLog(const std::string& path) {
  if (!path.empty()) f_ = fopen(path.c_str(), "a");
}
packetLog::~packetLog() {
  if (f_) fclose(f_);
}
void packetLog::line(int conn, const std::string& text) {
  std::lock_guard lock(mu_);
  if (!f_) return;
  fprintf(f_, "%d %s\n", conn, text.c_str());
  fflush(f_);
}

tv::tv(options o)
    : o_(std::move(o)), log_(o_.logPath), faultsLeft_(o_.faultCount), installFailsLeft_(o_.installFailsTimes) {}

bool tv::fault(const std::string& name) {
  std::lock_guard lock(mu_);
  if (o_.fault != name || faultsLeft_ == 0) return false;
  if (faultsLeft_ > 0) --faultsLeft_;
  return true;
}

void tv::storeFile(const std::string& path, bytes data) {
  if (!o_.storeDir.empty()) {
    auto slash = path.rfind('/');
    std::ofstream out(o_.storeDir + "/" + path.substr(slash + 1), std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  }
  std::lock_guard lock(mu_);
  files_[path] = std::move(data);
}

bool tv::file(const std::string& path, bytes& out) {
  std::lock_guard lock(mu_);
  auto it = files_.find(path);
  if (it == files_.end()) return false;
  out = it->second;
  return true;
}

bool tv::installAttemptSucceeds() {
  std::lock_guard lock(mu_);
  if (o_.installMode == "ok") return true;
  if (o_.installMode == "fail") return false;
  // fail-first: an older copy by another author blocks the install until
  // it is removed.
  if (!failedOnce_) {
    failedOnce_ = true;
    return false;
  }
  return uninstalledSinceFailure_;
}

std::optional<pieces> tv::scriptedFailure() {
  std::lock_guard lock(mu_);
  const std::string& f = o_.installFails;
  if (f.empty() || installFailsLeft_ == 0) return std::nullopt;
  // Another author's copy blocks installs only until it is removed.
  if ((f == "-11" || f == "-12") && removed_) return std::nullopt;
  if (installFailsLeft_ > 0) --installFailsLeft_;
  const std::string start = "app_id[DorvelSgTV.DorvelSamsung] install start\r\n";
  // Nothing at all, or output that stops before its verdict.
  if (f == "empty") return pieces{};
  if (f == "cut") return pieces{start, "installing[5]\r\n", "installing[27]\r\n"};
  // The signature checker's refusals, as the TV words them.
  static const std::map<std::string, std::string> refusals = {
      {"<-1>", "Author signature and distributor signature are swapped."},
      {"<-3>", "Invalid certificate chain with certificate in signature."},
      {"<-4>", "Signature value is not valid."},
      {"<-5>", "A file is not covered by any reference."},
      {"<-7>", "Certificate in signature is not valid yet."},
      {"<-9>", "Signature verification failed."},
  };
  std::string line;
  if (auto r = refusals.find(f); r != refusals.end())
    line = "install failed[118, -12], reason: Check certificate error : :" + r->second + ":" + f;
  else if (f == "[116]") line = "download failed[116]";
  else if (f == "[118]") line = "install failed[118]";
  else if (f == "[118012]") line = "install failed[118012]";
  else if (f == "-11") line = "install failed[118, -11], reason: Author certificate not match :";
  else
    line = "install failed[118, -12], reason: Check certificate error : Package with the same id and different "
           "certificate has been already installed";
  return pieces{start, "installing[5]\r\n", line + "\r\n", "cmd_ret:0\r\n"};
}

void tv::uninstalled() {
  std::lock_guard lock(mu_);
  removed_ = true;
  if (failedOnce_) uninstalledSinceFailure_ = true;
}

namespace {

constexpr std::string_view app = "DorvelSgTV.DorvelSamsung";
constexpr std::string_view package = "DorvelSgTV";

class session {
 public:
  session(tv& t, int fd, int conn) : t_(t), o_(t.opts()), fd_(fd), conn_(conn) {}

  void run();

 private:
  void note(const std::string& s) { t_.log().line(conn_, s); }
  void error(const std::string& s) { note("ERROR " + s); }

  bool read(frame& f) {
    std::string problems;
    if (!readFrame(fd_, f, problems)) {
      if (!problems.empty()) error(problems);
      return false;
    }
    note("RECV " + commandName(f.command) + " " + std::to_string(f.arg0) + " " +
         std::to_string(f.arg1) + " " + std::to_string(f.length) + " " + hex(f.raw.data(), f.raw.size()) +
         (f.raw.size() < 24 + f.data.size() ? "..." : ""));
    if (!problems.empty()) error(problems);
    // A TV's daemon drops the connection on a packet larger than it allowed.
    if (f.length > std::max<std::uint32_t>(o_.maxData, 4096)) {
      error("packet of " + std::to_string(f.length) + " bytes, more than the " +
            std::to_string(std::max<std::uint32_t>(o_.maxData, 4096)) + " allowed: connection dropped");
      return false;
    }
    return true;
  }

  bool send(std::uint32_t cmd, std::uint32_t a0, std::uint32_t a1, const bytes& data = {}) {
    if (stray_ && !sendStrays()) return false;
    note("SEND " + commandName(cmd) + " " + std::to_string(a0) + " " + std::to_string(a1) + " " +
         std::to_string(data.size()));
    bytes f = makeFrame(cmd, a0, a1, data, o_.zeroCheck);
    return sendAll(fd_, f.data(), f.size());
  }

  // Packets for streams the host never opened, one of each kind, ahead of
  // every real one: a host that takes them for its own mixes foreign output
  // into its answers or acknowledges a WRTE nobody sent it (which the
  // checks of the real exchange then report).
  bool sendStrays() {
    static const std::uint32_t unknownIDs[] = {3, 11, 0x7FFFFFFF, 0xFFFFFFFF};
    static const bytes foreign =
        toBytes("1.0#STRAYSTREAM01\ninstall failed[118, -11], reason: stray\ncmd_ret:0\n");
    const std::uint32_t cmds[] = {A_WRTE, A_OKAY, A_CLSE};
    for (std::uint32_t cmd : cmds) {
      const std::uint32_t to = unknownIDs[strays_ % 4];
      const std::uint32_t from = 0x5A000000u + strays_++;
      const bytes& data = cmd == A_WRTE ? foreign : bytes{};
      note("SEND " + commandName(cmd) + " " + std::to_string(from) + " " + std::to_string(to) + " " +
           std::to_string(data.size()) + " stray");
      bytes f = makeFrame(cmd, from, to, data, o_.zeroCheck);
      if (!sendAll(fd_, f.data(), f.size())) return false;
    }
    return true;
  }

  // Ends the connection with a reset instead of an orderly close: with a
  // zero linger time the close that follows sends RST.
  void resetOnClose() {
    linger l{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  }

  // Waits as configured for this stage (once per connection).
  void pause(const std::string& stage) {
    auto it = o_.delays.find(stage);
    if (it == o_.delays.end() || !paused_.insert(stage).second) return;
    note("DELAY " + stage + " " + std::to_string(it->second));
    std::this_thread::sleep_for(std::chrono::milliseconds(it->second));
  }

  // Reads and logs everything until the host goes away, answering nothing.
  void idle() {
    frame f;
    while (read(f)) {
    }
  }

  // An empty packet `command`(local, ours) from the host, or a protocol error.
  bool awaitEmpty(std::uint32_t command, std::uint32_t local, std::uint32_t mine) {
    frame f;
    if (!read(f)) return false;
    if (f.command != command || f.arg0 != local || f.arg1 != mine || f.length != 0)
      error("expected " + commandName(command) + " " + std::to_string(local) + " " + std::to_string(mine) +
            ", got " + commandName(f.command) + " " + std::to_string(f.arg0) + " " + std::to_string(f.arg1));
    return true;
  }

  // The host's answer to our WRTE: OKAY(local, ours) with nothing in it.
  bool awaitOkay(std::uint32_t local, std::uint32_t mine) { return awaitEmpty(A_OKAY, local, mine); }
  bool awaitClose(std::uint32_t local, std::uint32_t mine) { return awaitEmpty(A_CLSE, local, mine); }

  // The host must wait for our OKAY before it sends more on a stream.
  void checkNothingPending() {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 0) > 0 && (p.revents & POLLIN))
      error("host sent more before its WRTE was acknowledged");
  }

  // A service answer: OKAY, one WRTE per piece (each acknowledged), CLSE.
  bool answer(std::uint32_t local, const pieces& out) {
    std::uint32_t mine = nextID_++;
    if (!send(A_OKAY, mine, local)) return false;
    for (const std::string& piece : out) {
      if (!send(A_WRTE, mine, local, toBytes(piece))) return false;
      if (!awaitOkay(local, mine)) return false;
    }
    if (!send(A_CLSE, mine, local)) return false;
    return awaitClose(local, mine);
  }

  bool handshake();
  bool open(const frame& f);
  bool shell(std::uint32_t local, const std::string& cmd);
  bool install(std::uint32_t local, const std::string& args);
  bool sync(std::uint32_t local);
  bool refuseEarly(std::uint32_t local, std::uint32_t mine);

  tv& t_;
  const options& o_;
  int fd_;
  int conn_;
  std::uint32_t nextID_ = 256;
  std::set<std::uint32_t> usedLocal_;
  std::set<std::string> paused_;
  bool stray_ = false;  // stray-streams: this connection sends strays
  std::uint32_t strays_ = 0;
};

bool session::handshake() {
  frame f;
  if (!read(f)) return false;
  if (f.command != A_CNXN) {
    error("first packet is not CNXN");
    return false;
  }
  static const bytes hostBanner = {'h', 'o', 's', 't', ':', ':', 0};
  if (f.arg0 != 0x100000 || f.arg1 != 0x40000 || f.data != hostBanner)
    error("CNXN request is not version 0x100000, max 0x40000, \"host::\\0\"");
  if (t_.fault("silent")) {
    idle();
    return false;
  }
  if (t_.fault("close-on-cnxn")) return false;
  if (t_.fault("oversize")) {
    bytes h = makeHeader(A_CNXN, 0x01000000, o_.maxData, 0x400001);
    sendAll(fd_, h.data(), h.size());
    idle();
    return false;
  }
  for (int i = 0; i < o_.junk; ++i) {
    static const std::uint32_t junkCmds[] = {A_OKAY, A_WRTE, A_CLSE, 0x434e5953 /* "SYNC" */};
    if (!send(junkCmds[i % 4], 7, 7, toBytes("junk"))) return false;
  }
  // Strays start after our CNXN: before it a host may take only a few
  // packets, which --junk tests.
  const bool strays = t_.fault("stray-streams");
  pause("cnxn");
  bytes reply = makeFrame(A_CNXN, o_.version, o_.maxData, toBytes(o_.banner), o_.zeroCheck);
  note("SEND CNXN " + std::to_string(o_.version) + " " + std::to_string(o_.maxData) + " " +
       std::to_string(o_.banner.size()));
  if (t_.fault("trickle")) {
    for (std::uint8_t b : reply) {
      if (!sendAll(fd_, &b, 1)) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    stray_ = strays;
    return true;
  }
  stray_ = strays;
  return sendAll(fd_, reply.data(), reply.size());
}

bool session::open(const frame& f) {
  const std::uint32_t local = f.arg0;
  std::string service(f.data.begin(), f.data.end());
  if (service.empty() || service.back() != '\0') error("OPEN payload does not end in a zero byte");
  else service.pop_back();
  if (f.arg1 != 0) error("OPEN with arg1 " + std::to_string(f.arg1));
  if (local == 0) error("OPEN with local id 0");
  if (!usedLocal_.insert(local).second) error("local id " + std::to_string(local) + " used twice");
  note("OPEN " + std::to_string(local) + " " + service);
  if (o_.locked) {
    // The screen is locked: every stream is closed at once.
    note("LOCKED " + std::to_string(local));
    return send(A_CLSE, nextID_++, local);
  }
  for (const auto& ignored : o_.ignoreOpen) {
    if (service.starts_with(ignored)) {
      note("IGNORED " + std::to_string(local));
      return true;  // no answer, ever; the host's next packets are read as usual
    }
  }

  if (service == "capability:") {
    std::string caps = o_.capabilities;
    if (caps.empty())
      caps = "cpu_arch:armv7\nsdk_toolpath:" + o_.toolPath +
             "\nprofile_name:tv\nvendor_name:Samsung\nplatform_version:6.0\n";
    if (t_.fault("close-capability")) {
      std::uint32_t mine = nextID_++;
      send(A_OKAY, mine, local);
      send(A_WRTE, mine, local, toBytes(o_.capPrefix + caps));
      awaitOkay(local, mine);
      return false;  // gone before the CLSE
    }
    pause("capability");
    return answer(local, {o_.capPrefix + caps});
  }
  if (service == "sync:") return sync(local);
  if (service.starts_with("shell:")) return shell(local, service.substr(6));
  error("unknown service " + service);
  return answer(local, {});
}

bool session::shell(std::uint32_t local, const std::string& cmd) {
  note("SHELL " + std::to_string(local) + " " + cmd);
  if (cmd == "0 getduid") {
    if (t_.fault("close-duid")) return false;
    if (t_.fault("empty-duid")) return answer(local, {});
    if (t_.fault("stall-duid")) {
      send(A_OKAY, nextID_++, local);
      idle();
      return false;
    }
    if (t_.fault("flood-duid")) {
      // Output without end, as fast as the host takes it and without
      // waiting for its OKAYs, until it goes away.
      const std::uint32_t mine = nextID_++;
      if (!send(A_OKAY, mine, local)) return false;
      const bytes chunk(64 * 1024, 'F');
      int sent = 0;
      while (send(A_WRTE, mine, local, chunk)) ++sent;
      note("FLOOD " + std::to_string(sent) + " packets of " + std::to_string(chunk.size()) + " bytes");
      return false;
    }
    if (t_.fault("announce-4mib")) {
      // A header announcing the largest payload a host must accept, then
      // nothing: the host has to give up at its deadline.
      const std::uint32_t mine = nextID_++;
      if (!send(A_OKAY, mine, local)) return false;
      bytes h = makeHeader(A_WRTE, mine, local, 0x400000);
      note("SEND WRTE " + std::to_string(mine) + " " + std::to_string(local) + " 4194304 header only");
      if (!sendAll(fd_, h.data(), h.size())) return false;
      idle();
      return false;
    }
    pause("duid");
    return answer(local, o_.duid);
  }
  if (cmd == "/opt/etc/duid-gadget 2.0 2> /dev/null") return answer(local, o_.gadget);
  if (cmd.starts_with("0 vd_appinstall ")) return install(local, cmd.substr(16));
  if (cmd == "0 vd_appuninstall " + std::string(package) || cmd == "0 vd_appuninstall " + std::string(app)) {
    const std::string id = cmd.substr(18);
    if (o_.uninstallBy == "ignore") {
      note("UNINSTALL " + id + " ignored");
      return answer(local, {});
    }
    if ((o_.uninstallBy == "package") != (id == package)) {
      // Not the form this TV takes: it says the app is not installed.
      note("UNINSTALL " + id + " failed");
      return answer(local, {"uninstall failed[132]\r\n"});
    }
    note("UNINSTALL " + id + " ok");
    t_.uninstalled();
    return answer(local, {"app_id[" + id + "] uninstall start\r\n", "uninstall completed\r\n"});
  }
  if (cmd == "0 was_execute " + std::string(app)) {
    note("LAUNCH " + std::string(app));
    pause("launch");
    if (o_.launch == "fail") return answer(local, {"launch app[" + std::string(app) + "] failed: not launched\r\n"});
    return answer(local, {"launch app[" + std::string(app) + "] successfully\n"});
  }
  // A retail TV's shell takes only its fixed commands.
  error("unexpected shell command: " + cmd);
  return answer(local, {"closed\n"});
}

bool session::install(std::uint32_t local, const std::string& args) {
  const std::string prefix = std::string(app) + " ";
  if (!args.starts_with(prefix)) error("install of another app: " + args);
  const std::string path = args.starts_with(prefix) ? args.substr(prefix.size()) : args;
  note("INSTALL " + path);
  if (t_.fault("stall-install")) {
    std::uint32_t mine = nextID_++;
    send(A_OKAY, mine, local);
    send(A_WRTE, mine, local, toBytes(o_.installOK.empty() ? "" : o_.installOK[0]));
    idle();
    return false;
  }
  bytes pkg;
  std::string failure;
  if (!t_.file(path, pkg)) {
    failure = "download failed[116]\n";
  } else if (o_.verify) {
    verdict v = checkPackage(pkg, o_);
    note("VERIFY " + (v.failureLine.empty() ? std::string("ok") : "failed: " + v.detail));
    if (!v.failureLine.empty()) failure = v.failureLine + "\n";
  }
  if (failure.empty()) {
    if (auto scripted = t_.scriptedFailure()) {
      note("INSTALL-RESULT failed " + o_.installFails);
      pause("install");
      return answer(local, *scripted);
    }
  }
  bool ok = failure.empty() && t_.installAttemptSucceeds();
  note(std::string("INSTALL-RESULT ") + (ok ? "ok" : "failed") +
       (failure.empty() ? "" : " " + failure.substr(0, failure.size() - 1)));
  pause("install");
  if (!failure.empty())
    return answer(local, {"app_id[" + std::string(app) + "] install start\n", failure, "cmd_ret:0\n"});
  return answer(local, ok ? o_.installOK : o_.installFailed);
}

bool session::sync(std::uint32_t local) {
  const std::uint32_t mine = nextID_++;
  if (t_.fault("clse-sync-open")) {
    send(A_CLSE, mine, local);
    idle();
    return false;
  }
  if (!send(A_OKAY, mine, local)) return false;
  syncParser parser([this](const std::string& kind, const std::string& text) {
    note(kind + " " + text);
  }, !o_.discard);
  const std::uint32_t allowed = std::max<std::uint32_t>(o_.maxData, 4096);
  // The verdict goes out before the OKAY of the last packet, as a TV's sync
  // service can answer before its daemon acknowledges what it forwarded.
  const bool race = t_.fault("verdict-race");
  int packets = 0;
  frame f;  // one buffer for the whole push
  while (!parser.done()) {
    if (!read(f)) return false;
    if (f.command != A_WRTE) {
      error("expected a sync WRTE, got " + commandName(f.command));
      if (f.command == A_CLSE) return true;
      continue;
    }
    ++packets;
    if (f.arg0 != local || f.arg1 != mine)
      error("sync WRTE ids " + std::to_string(f.arg0) + " " + std::to_string(f.arg1));
    if (f.length == 0 || f.length > allowed)
      error("sync WRTE of " + std::to_string(f.length) + " bytes (allowed 1.." +
            std::to_string(allowed) + ")");
    checkNothingPending();
    parser.feed(f.data.data(), f.data.size());
    if ((packets == 2 || parser.done()) && t_.fault("close-mid-push")) return false;
    if ((packets == 2 || parser.done()) && t_.fault("reset-mid-push")) {
      resetOnClose();
      return false;
    }
    if (packets == 2 && t_.fault("stall-push")) {
      idle();
      return false;
    }
    // Busy on the stream without taking the data: a WRTE every 50 ms, never
    // the OKAY the host waits for.
    if (packets == 2 && t_.fault("chatter-push")) {
      for (int i = 0;; ++i) {
        note("SYNC CHATTER " + std::to_string(i));
        if (!send(A_WRTE, mine, local, toBytes("WAIT")) || !awaitOkay(local, mine)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
    if ((packets == 2 || parser.done()) && !o_.syncFailEarly.empty()) return refuseEarly(local, mine);
    if (parser.done()) pause("push");
    if (parser.done() && race) break;
    if (o_.ackDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(o_.ackDelayMs));
    if (!send(A_OKAY, mine, local)) return false;
  }
  const std::string& v = o_.syncVerdict;
  if (v == "clse") {
    // The daemon's sync writer died after acknowledging the data: it
    // removes what it wrote and closes the stream without a verdict.
    note("SYNC REMOVED " + parser.path() + " " + std::to_string(parser.size()));
    if (race && !send(A_OKAY, mine, local)) return false;  // nothing to race with
    if (!send(A_CLSE, mine, local)) return false;
    return awaitClose(local, mine);
  }
  note("SYNC STORED " + parser.path() + " " + std::to_string(parser.size()));
  if (!o_.discard) t_.storeFile(parser.path(), parser.file());

  bytes verdict;
  if (v == "okay") verdict = {'O', 'K', 'A', 'Y', 0, 0, 0, 0};
  else if (v == "short") verdict = {'O', 'K', 0};
  else if (v == "fail-bare") verdict = {'F', 'A', 'I', 'L', 0, 0, 0, 0};
  else if (v.starts_with("fail:")) {
    std::string reason = v.substr(5);
    verdict = {'F', 'A', 'I', 'L', static_cast<std::uint8_t>(reason.size()), 0, 0, 0};
    verdict.insert(verdict.end(), reason.begin(), reason.end());
  }
  if (!send(A_WRTE, mine, local, verdict)) return false;
  if (race) {
    // The host is waiting for its OKAY and may skip the verdict; the CLSE
    // that follows ends the stream either way.
    if (!send(A_OKAY, mine, local) || !send(A_CLSE, mine, local)) return false;
    frame f;
    while (read(f)) {
      if (f.command == A_CLSE && f.arg0 == local && f.arg1 == mine && f.length == 0) return true;
      if (f.command != A_OKAY || f.arg0 != local || f.arg1 != mine || f.length != 0) {
        error("expected OKAY or CLSE " + std::to_string(local) + " " + std::to_string(mine) + ", got " +
              commandName(f.command) + " " + std::to_string(f.arg0) + " " + std::to_string(f.arg1));
        return true;
      }
    }
    return false;
  }
  if (!awaitOkay(local, mine)) return false;
  if (verdict.size() >= 4 && verdict[0] == 'F') return true;  // the host gives up now
  return awaitClose(local, mine);
}

// The sync service could not write the file: FAIL and the reason's length
// in one WRTE, the reason in a second, each sent only after the previous
// one was acknowledged; the packet that brought the news is never
// acknowledged. The host must stop pushing.
bool session::refuseEarly(std::uint32_t local, std::uint32_t mine) {
  const std::string& reason = o_.syncFailEarly;
  bytes head = {'F', 'A', 'I', 'L'};
  for (int i = 0; i < 4; ++i) head.push_back(static_cast<std::uint8_t>((reason.size() >> (8 * i)) & 0xFF));
  note("SYNC FAIL-EARLY " + reason);
  if (!send(A_WRTE, mine, local, head) || !awaitOkay(local, mine)) return false;
  if (!send(A_WRTE, mine, local, toBytes(reason)) || !awaitOkay(local, mine)) return false;
  frame f;
  while (read(f)) {
    if (f.command == A_WRTE) error("host went on pushing after the refusal");
    else if (f.command == A_OPEN) return open(f);
  }
  return false;
}

void session::run() {
  if (handshake()) {
    frame f;
    while (read(f)) {
      if (f.command == A_OPEN) {
        if (!open(f)) break;
      } else if (f.command == A_CLSE && o_.locked) {
        // The host's answer to a stream closed at once.
      } else {
        error("unexpected " + commandName(f.command) + " outside a stream");
      }
    }
  }
}

}  // namespace

void serve(tv& t, int fd, int conn, const std::string& peer) {
  t.log().line(conn, "ACCEPT " + peer);
  session(t, fd, conn).run();
  ::close(fd);
  t.log().line(conn, "CLOSED");
}

}  // namespace tvsim
