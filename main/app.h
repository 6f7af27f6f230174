// The wizard's server state and its handlers: the event stream to the page,
// the command endpoints, the page itself, the install pipeline and the idle
// watcher. One `app` lives for the whole process.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "main/executor.h"
#include "main/json.h"
#include "main/localip.h"
#include "net/http_server.h"

namespace dorvel {

using stringMap = std::map<std::string, std::string>;
using command = std::function<void(const stringMap&)>;

// The fixed times of the wizard. The program always uses these defaults;
// only tests shorten them.
struct appTimings {
  std::chrono::milliseconds ping{15000};             // keep-alive comment on a quiet stream
  std::chrono::milliseconds idleTick{10000};         // idle watcher period
  std::chrono::milliseconds abandonAfter{180000};    // no page for longer than this: exit
  std::chrono::milliseconds signInDeadline{600000};  // the whole Samsung sign-in wait
  std::chrono::milliseconds browserDelay{200};       // sign-in listener start -> sign-in page
  std::chrono::milliseconds retryPause{3000};        // before the second push and install
  // The countdown before the install is tried again when the TV's clock is
  // a little behind a certificate issued moments ago. Two minutes; only
  // tests shorten it, through DORVEL_TEST_CLOCK_WAIT_MS.
  std::chrono::milliseconds clockWait = clockWaitDefault();
  static std::chrono::milliseconds clockWaitDefault();
  // How long the install waits for the user's answer before it removes
  // another copy of the app; no answer counts as "Vazgeç". Ten minutes;
  // only tests shorten it, through DORVEL_TEST_CONSENT_WAIT_MS.
  std::chrono::milliseconds consentWait = consentWaitDefault();
  static std::chrono::milliseconds consentWaitDefault();
  // A page that opens this long after the install ended still sees how it ended.
  std::chrono::milliseconds outcomeKept{180000};
  // At the end of the clock countdown with no page open: how long a page
  // that is being reloaded may take to come back before the retry is dropped.
  std::chrono::milliseconds pageGrace{5000};
};

namespace oauth {
class context;
}

// What a page that opens its stream is told about the install: the state
// of the one that runs, or the outcome of the one that ended a moment ago.
// Kept under app::mu, changed with every install event as it is emitted.
struct installStatus {
  bool running = false;
  std::string ip, duid;  // of the install that runs or ended
  std::string stage, message;
  std::int64_t percent = 0;
  // What the install waits for, if anything but its own work: "signIn"
  // (the browser's sign-in), "clock" (the countdown for a TV's clock).
  std::string waiting;
  std::chrono::steady_clock::time_point waitingSince, waitUntil;
  // The sign-in wait of the running install; cancelled by "Vazgeç".
  std::shared_ptr<oauth::context> signIn;
  bool cancelled = false;
  // The last outcome event ("installSuccess" or "installError") and when.
  std::optional<event> outcome;
  std::chrono::steady_clock::time_point endedAt;
};

// How the install ended when it did not fail.
struct installOutcome {
  bool launched = true;  // false: installed, but the TV did not start it
};

// The queue of one open event stream: holds at most 32 events; offers to a
// full queue are dropped. Safe for any thread.
class eventQueue {
 public:
  static constexpr std::size_t capacity = 32;
  // `page`: the id the page that opened the stream gave itself ("" when
  // it gave none).
  explicit eventQueue(std::string page = "") : page(std::move(page)) {}
  const std::string page;
  // Never waits; false when the event was dropped. Calls the wake-up after
  // an event was queued.
  bool offer(const event& e);
  // Waits up to `d` for an event.
  std::optional<event> take(std::chrono::milliseconds d);
  // Called (without the queue's lock, never while it blocks) after every
  // event queued from now on; must not block.
  void onOffer(std::function<void()> wake);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<event> q_;
  std::function<void()> wake_;
};

class app {
 public:
  // lanIPs: this computer's addresses on local networks (each with its
  // interface's mask, /24 when no interface holds it), searched; hostIP
  // alone when none are given. These fixed addresses stand until a reader
  // is set.
  app(std::string token, std::string hostIP, appTimings timings = {}, std::vector<std::string> lanIPs = {});

  // Written once before serving, read without the lock.
  const std::string token;

  // How this computer's addresses are read again (the program reads the
  // system, tests give their own). Its argument is an address on the
  // network where a TV answered in an earlier search. Any thread.
  using addressReader = std::function<localAddresses(const std::string& preferred)>;
  void setAddressReader(addressReader read);
  // The addresses as last read. Any thread.
  std::shared_ptr<const localAddresses> addresses() const;
  // Reads them again (at every page load, search and connect: the computer
  // may have joined a network since), keeps and returns them. Without an
  // reader, the fixed ones. Any thread; no lock is held while
  // reading.
  std::shared_ptr<const localAddresses> readAddresses();
  // A search found a Samsung TV on the network of this computer's address
  // `ip`: that network is shown first from now on.
  void tvAnsweredOn(const std::string& ip);

 private:
  mutable std::mutex addrMu_;
  std::shared_ptr<const localAddresses> addrs_;  // guarded by addrMu_
  std::string tvNetwork_;                        // guarded by addrMu_
  std::shared_ptr<const addressReader> reader_;  // guarded by addrMu_
  std::uint64_t readsStarted_ = 0, keptRead_ = 0;  // guarded by addrMu_

 public:
  // The welcome screen suggests moving the app to Applications
  // (startplace.h). Set at start; atomic so that tests may set it while the
  // server runs.
  std::atomic<bool> suggestApplicationsFolder = false;

  // The one lock. Never held across input, output or waiting.
  std::mutex mu;
  std::set<std::shared_ptr<eventQueue>> clients;             // guarded by mu
  std::chrono::steady_clock::time_point lastSeen;            // guarded by mu
  bool installing = false;                                   // guarded by mu
  std::string installSender;  // guarded by mu: the page whose install runs
  installStatus status;       // guarded by mu
  // The last word of a tab without a stream of its own ("/api/alive").
  std::chrono::steady_clock::time_point aliveSeen;  // guarded by mu

  const appTimings timings;

  // The user's answer to "uninstallConsent": awaited only while the
  // install waits for it; an answer at any other time is dropped.
  bool consentAwaited = false;        // guarded by mu
  std::optional<bool> consentAnswer;  // guarded by mu
  std::condition_variable consentGiven;

  bool scanning = false;  // guarded by mu: a sweep is queued or running
  // The newest connect waiting for a worker: a newer one takes its place
  // (the page waits only for the newest; the one replaced is answered), so
  // a flood leaves the connects already running and this one.
  std::optional<stringMap> nextConnect;  // guarded by mu

  // Starts one of the install's own tasks (the key, the sign-in wait) on a
  // thread of its own; throws std::system_error when it cannot. Only tests
  // replace it, before any install.
  std::function<std::thread(std::function<void()>)> startTask = [](std::function<void()> f) {
    return std::thread(std::move(f));
  };

  // Runs once, when the first event stream opens: the page then shows its
  // welcome screen, which tells the user what the system may ask. Set
  // before serving; runs on that stream's request, without the lock.
  std::function<void()> onFirstPage;
  bool pageSeen = false;  // guarded by mu

  // Last, so that they are gone (their commands finished) before the rest.
  boundedExecutor commandWorkers{2, 16};
  boundedExecutor connectWorkers{4, 64};

  // "/api/events?token=…[&page=…]": ": hello", then every event as
  // "data: <json>" and a ": ping" after each quiet period, until the page
  // goes away. The stream holds no thread: the server writes it as events
  // come, one write at a time, and drops it when a write has not completed
  // within 30 s. Only a GET with the token opens one (HEAD gets its head);
  // anything else gets 403 "forbidden", takes no stream's place and ends
  // its connection.
  void serveEvents(const net::httpRequest& req, net::responseWriter& w);
  // "/api/alive" (GET, "X-Dorvel-Token"): a page whose stream another tab
  // took over says that it is still open, which counts like an open
  // stream for the idle watcher; the answer tells it whether it may take
  // the page back: {"installing":bool,"streams":count}. Otherwise 403.
  void serveAlive(const net::httpRequest& req, net::responseWriter& w);
  // "/api/uninstallConsent" (POST with the token, {"answer":"remove"} or
  // {"answer":"cancel"}): the user's answer on the consent screen, 204.
  // Anything else 403, or 400 for another answer. Handled at once, on the
  // server's thread: the install waits for it on a command worker.
  void serveConsent(const net::httpRequest& req, net::responseWriter& w);
  // Emits "uninstallConsent" and waits up to timings.consentWait for the
  // answer: true only when the user chose to remove the other copy.
  bool awaitUninstallConsent();
  // Logs "event %s %v" and offers the event to every open stream. Never blocks.
  void emit(const std::string& name, payload p);
  // The same for the streams of one page only (none when `page` is "").
  void emitTo(const std::string& page, const std::string& name, payload p);
  // The page a command came from: the id its bridge sends along with the
  // command ("X-Dorvel-Page"), kept in the command's map under this key,
  // which no body can set.
  static constexpr const char* senderKey = "\x01sender";
  static std::string sender(const stringMap& m);
  // Emits "installProgress" with "stage", "percent" and "message".
  void progress(const std::string& stage, int percent, const std::string& message);

  // The greeting of every stream that opens: "installState" with the
  // running install's "stage", "percent", "message", "ip", "duid",
  // "waiting" ("signIn", "clock", "consent" or "") with "waited" (seconds since the
  // wait began) and, for "clock", "seconds" left; or, within outcomeKept
  // after an install ended, "ended" (the outcome event's name) with that
  // event's payload keys; or only "running": false. Call with mu held.
  event installStateLocked(std::chrono::steady_clock::time_point now) const;
  // Keeps `status` in step with an install event being emitted. mu held.
  void noteInstallEventLocked(const event& e, std::chrono::steady_clock::time_point now);
  // The install now waits for `what` ("signIn", "clock"), or for nothing
  // (""); `until` only for "clock".
  void setWaiting(const std::string& what, std::chrono::steady_clock::time_point until = {});
  // "/api/signin/cancel": while the sign-in is awaited, ends that install
  // (its listener closes, "installError" with stage "cancelled" follows);
  // otherwise nothing. "/api/signin/reopen": while the sign-in is awaited,
  // opens the sign-in page again. Both POST with the token, answered 204,
  // anything else 403. They run at once, beside the busy workers.
  void serveSignIn(const net::httpRequest& req, net::responseWriter& w, bool cancel);
  // Whether a wizard page is open: a stream, a veiled tab that said so
  // within its keep-alive period, or within `grace` a stream that comes
  // back (a reload). Waits at most `grace`.
  bool pageOpen(std::chrono::milliseconds grace);

  // How a command gets its turn: scans and installs share two workers (a
  // scan asked for while one runs joins it: one sweep, one "scanResult");
  // connects have four of their own. Beyond the workers, commands wait in
  // a bounded queue.
  enum class lane { general, scan, connect };

  // The gate of the command endpoints: POST with the token only, a body of
  // at most 4096 bytes read into a string map, the command queued on its
  // lane, then 204; 503 "busy" when the lane's queue is full; anything else
  // 403 "forbidden".
  net::httpServer::handler guard(command cmd, lane how = lane::general);
  // Queues `cmd` on its lane; false when the lane is full. A command that
  // fails with an exception is reported by commandFailed().
  bool dispatch(const command& cmd, lane how, stringMap m);
  // A command that could not start (its lane was full, no thread) still
  // ends in the event its page waits for: "scanResult" with no TV,
  // "tvConnected" with "ok" false, or "installError". It goes to the
  // sender's streams only: other pages' work goes on undisturbed.
  void commandNotRun(lane how, const stringMap& m);
  // A connect that waited for a worker and gave way to `newer` answers its
  // sender with "tvConnected" "ok" false (unless the same page asked for
  // the same address again: the newer one's answer is its answer).
  void connectReplaced(const stringMap& old, const stringMap& newer);
  // The same event for a command that failed unexpectedly while it ran,
  // to every page (the pages that follow its work wait for its end).
  void commandFailed(lane how, const stringMap& m);
  // Lowers `scanning` right before a sweep's answer is emitted.
  void endSweep();
  void handleScan(const stringMap& m);
  void handleConnect(const stringMap& m);
  tvinfo::tvInfo& markOwnAddress(tvinfo::tvInfo& tv, const localAddresses& own) const;
  // Checks "ip" and "duid", lets one install run at a time and reports its
  // outcome as "installSuccess" or "installError".
  void handleInstall(const stringMap& m);
  // The pipeline from the Samsung sign-in to the launch on the TV.
  std::expected<installOutcome, std::string> install(const std::string& ip, const std::string& duid);
  // Its last step: push, install and launch, and what may follow a failure:
  // one more attempt after a short pause, after the countdown when the TV's
  // clock is behind the certificate `certPEM` issued moments ago, or none
  // when the failure would only repeat.
  std::expected<installOutcome, std::string> pushInstallWithRetry(const std::string& ip,
                                                                  std::string_view package,
                                                                  std::string_view certPEM);

  // The catch-all route: the wizard page with the bridge script, and the
  // page's files from the asset store (never the package or certificate).
  void serveStatic(const net::httpRequest& req, net::responseWriter& w);

  // The idle watcher: every tick, ends the process (status 0, "wizard
  // closed, exiting") when abandoned() holds. Does not return.
  [[noreturn]] void exitWhenAbandoned();
  // No stream open, no install running, and lastSeen older than the limit
  // (strictly) at `now`; the first form asks the clock.
  bool abandoned();
  bool abandoned(std::chrono::steady_clock::time_point now);
};

// The address of the Samsung sign-in page that redirects to the loopback
// callback listener.
std::string signInPageURL();

}  // namespace dorvel
