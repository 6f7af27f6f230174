// The web bridge under load, over a real server on an ephemeral loopback
// port: fifty open pages, one of which stops reading, a burst of commands
// from several clients at once, and the page itself served meanwhile.
//
// A page that falls behind loses events by design (its queue holds 32), so
// these tests never count deliveries to a page that reads. They check what
// holds however the threads are scheduled: every frame arrives whole, each
// page gets its events in the one order in which they were emitted, every
// page is reached again once it has room, every request is answered, and no
// stream, command or connection is left running afterwards.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <latch>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "main/test_http.h"

namespace dorvel::testing {
namespace {

using json = nlohmann::json;
using steady = std::chrono::steady_clock;

// Ends the run with a message when the test has not finished in time, so
// that a deadlock fails the test instead of hanging the suite.
class watchdog {
 public:
  explicit watchdog(std::chrono::seconds limit)
      : test_(::testing::UnitTest::GetInstance()->current_test_info()->name()),
        thread_([this, limit] {
          std::unique_lock lock(mu_);
          if (cv_.wait_for(lock, limit, [&] { return done_; })) return;
          std::fprintf(stderr, "%s: not finished after %lld s, deadlocked\n", test_.c_str(),
                       static_cast<long long>(limit.count()));
          std::abort();
        }) {}
  ~watchdog() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  std::string test_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

// Far beyond what the tests take, also under ThreadSanitizer.
constexpr std::chrono::seconds deadlockLimit{300};

// The threads of this process; -1 where the system does not tell.
int threadCount() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
  }
  return -1;
}

// Waits (bounded) until the process runs at most `n` threads.
bool waitThreads(int n) {
  const auto until = steady::now() + 60s;
  while (threadCount() > n) {
    if (steady::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The thread count once it has stayed the same for a second, so that
// connections that earlier tests in this process left closing are gone.
int quietThreadCount() {
  int last = threadCount();
  auto since = steady::now();
  const auto until = since + 20s;
  while (steady::now() - since < 1s && steady::now() < until) {
    std::this_thread::sleep_for(50ms);
    if (int now = threadCount(); now != last) {
      last = now;
      since = steady::now();
    }
  }
  return last;
}

// Makes the server's send buffer on this client's connection as small as the
// system allows. On loopback it would otherwise grow to megabytes, and the
// server's writes to a page that stops reading would block only after that;
// a page across a slow network backs them up after a few kilobytes.
bool shrinkServerSendBuffer(tcp::socket& client) {
  const auto local = client.local_endpoint().port();
  const auto remote = client.remote_endpoint().port();
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/fd", ec)) {
    const int fd = std::atoi(entry.path().filename().c_str());
    sockaddr_storage mine{}, peer{};
    socklen_t mineLen = sizeof mine, peerLen = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &mineLen) != 0 || mine.ss_family != AF_INET) continue;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0) continue;
    const auto& m = reinterpret_cast<const sockaddr_in&>(mine);
    const auto& p = reinterpret_cast<const sockaddr_in&>(peer);
    if (ntohs(m.sin_port) != remote || ntohs(p.sin_port) != local) continue;
    int smallest = 1;
    return ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &smallest, sizeof smallest) == 0;
  }
  return false;
}

// Opens a stream for a page that stops reading after the response head: the
// smallest buffers on both ends, so the server's writes to it back up.
std::unique_ptr<eventStream> slowPage(wizardServer& w) {
  auto s = std::make_unique<eventStream>(w, "", 1);
  EXPECT_TRUE(shrinkServerSendBuffer(s->sock));
  return s;
}

// A stream's bytes as events; `fault` tells what is wrong unless the bytes are
// the greeting and the install's state followed by nothing but whole ": ping" comments and
// "data: <event JSON>" frames, each ended by an empty line.
struct parsedStream {
  std::vector<json> events;
  std::string fault;
};

parsedStream parseStream(const std::string& data) {
  parsedStream out;
  const std::string hello = ": hello\n\n";
  if (!data.starts_with(hello)) {
    out.fault = "the greeting is not first: " + data.substr(0, 40);
    return out;
  }
  // Then the install's state, which every stream opens with.
  const std::string state = R"(data: {"event":"installState","payload":{"running":false}})" "\n\n";
  if (data.compare(hello.size(), state.size(), state) != 0) {
    out.fault = "the install's state does not follow the greeting: " + data.substr(0, 80);
    return out;
  }
  for (std::size_t at = hello.size() + state.size(); at < data.size();) {
    auto end = data.find("\n\n", at);
    if (end == std::string::npos) {
      out.fault = "cut off at the end: " + data.substr(at, 80);
      return out;
    }
    std::string frame = data.substr(at, end - at);
    at = end + 2;
    if (frame == ": ping") continue;
    if (!frame.starts_with("data: ")) {
      out.fault = "not a frame: " + frame.substr(0, 80);
      return out;
    }
    try {
      json e = json::parse(frame.substr(6));
      if (!e.is_object() || e.size() != 2 || !e.contains("event") || !e.contains("payload") ||
          !e.at("event").is_string() || !e.at("payload").is_object()) {
        out.fault = "not an event: " + frame.substr(0, 80);
        return out;
      }
      out.events.push_back(std::move(e));
    } catch (const json::exception&) {
      out.fault = "torn frame: " + frame.substr(0, 80);
      return out;
    }
  }
  return out;
}

std::string name(const json& e) { return e.at("event").get<std::string>(); }
long number(const json& e) { return e.at("payload").at("n").get<long>(); }

// What tells one emitted event from all others: the connect's address, or
// the name and number of an event the test emits itself. Empty for the scan
// results, which are all alike.
std::string keyOf(const json& e) {
  if (name(e) == "tvConnected") return "connect " + e.at("payload").value("ip", "");
  if (e.at("payload").contains("n")) return name(e) + " " + std::to_string(number(e));
  return "";
}

// One page's events: each command's event as that command must report it,
// nothing twice, and every numbered series in the order it was emitted in.
void expectInOrder(const std::vector<json>& events, const std::string& who) {
  std::map<std::string, long> last;
  std::set<std::string> seen;
  for (const auto& e : events) {
    const json& p = e.at("payload");
    if (name(e) == "scanResult") {
      EXPECT_EQ(p, json::parse(R"({"localIp":"","tvs":[]})")) << who;
      continue;
    }
    std::string key = keyOf(e);
    ASSERT_NE(key, "") << who << ": " << e.dump();
    EXPECT_TRUE(seen.insert(key).second) << who << " got twice: " << key;
    if (name(e) == "tvConnected") {
      EXPECT_EQ(p.value("ok", true), false) << who << ": " << e.dump();
      EXPECT_NE(p.value("error", ""), "") << who << ": " << e.dump();
      continue;
    }
    auto it = last.find(name(e));
    if (it != last.end()) {
      EXPECT_GT(number(e), it->second) << who << ": " << name(e) << " out of order";
    }
    last[name(e)] = number(e);
  }
}

// emit offers each event to all queues under the one lock, so two pages
// hold the events they both got in the same order.
void expectSameOrder(const std::vector<std::string>& a, const std::vector<std::string>& b,
                     const std::string& who) {
  std::unordered_map<std::string, std::size_t> where;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!a[i].empty()) where[a[i]] = i;
  }
  std::optional<std::size_t> last;
  for (const auto& k : b) {
    auto it = where.find(k);
    if (k.empty() || it == where.end()) continue;
    if (last && it->second < *last) {
      ADD_FAILURE() << who << ": order differs at " << k;
      return;
    }
    last = it->second;
  }
}

payload numbered(long n, std::size_t fill = 0) {
  payload p{{"n", std::int64_t{n}}};
  if (fill) p["fill"] = std::string(fill, 'x');
  return p;
}

// Reads one page's stream on its own thread until told to stop, and then
// on to the end of the frame in hand. Notes when a "settled" event came.
void readPage(eventStream& s, std::atomic<bool>& settled, const std::atomic<bool>& stop) {
  const std::string marker = R"(data: {"event":"settled")";
  std::size_t from = 0;
  std::optional<steady::time_point> stopped;
  for (;;) {
    if (stop.load()) {
      if (!stopped) stopped = steady::now();
      if (s.data.ends_with("\n\n") || steady::now() - *stopped > 10s) return;
    }
    if (!s.readSome(20)) return;
    if (!settled.load() && s.data.find(marker, from) != std::string::npos) settled = true;
    from = s.data.size() > marker.size() ? s.data.size() - marker.size() : 0;
  }
}

TEST(BridgeLoad, FiftyPagesOneSlowAndABurstOfTwoHundredCommands) {
  watchdog dog(deadlockLimit);
  if (threadCount() < 0) GTEST_SKIP() << "the thread count is read from /proc";
  // Fifty streams at once: far beyond the few one browser keeps, so the
  // stream cap is raised here; the fan-out is what this measures.
  auto w = std::make_unique<wizardServer>("", appTimings{}, nullptr, 64);
  const std::string page = w->request("GET", "/").body;
  ASSERT_NE(page.find("TOKEN = \"" + w->a->token + "\""), std::string::npos);
  const int idle = quietThreadCount();

  constexpr int streams = 50, senders = 8, commands = 200, pads = 64, ticks = 200;
  // The slow page stops reading after the response head; the other 49 read.
  auto slow = slowPage(*w);
  std::vector<std::unique_ptr<eventStream>> readers;
  for (int i = 1; i < streams; ++i) readers.push_back(std::make_unique<eventStream>(*w));
  ASSERT_TRUE(w->waitStreams(streams));

  std::atomic<bool> stop{false};
  std::vector<std::atomic<bool>> settled(readers.size());
  std::vector<std::thread> reading;
  for (std::size_t i = 0; i < readers.size(); ++i) {
    reading.emplace_back([&, i] { readPage(*readers[i], settled[i], stop); });
  }
  const int loaded = threadCount();

  // Far more than the slow page's buffers and queue hold: its stream blocks
  // in a write, and its queue fills with the oldest of these.
  for (int i = 0; i < pads; ++i) w->a->emit("pad", numbered(i, 1000));

  // The burst: commands from several clients at once, two pages reloading
  // the wizard page, and a reporter emitting numbered progress meanwhile.
  std::latch go(senders + 3);
  std::vector<int> status(commands, 0);
  std::vector<reply> reloads(6);
  std::vector<std::thread> burst;
  for (int s = 0; s < senders; ++s) {
    burst.emplace_back([&, s] {
      go.arrive_and_wait();
      for (int i = s; i < commands; i += senders) {
        // A connect to an address that is not one (the colon keeps it from
        // any name lookup) fails at once without traffic; a scan with no
        // host address finds nothing at once.
        reply r = i % 4 == 3 ? w->command("/api/connect", R"({"ip":"no-tv:)" + std::to_string(i) + "\"}")
                             : w->command("/api/scan", "");
        status[i] = r.status;
      }
    });
  }
  for (int p = 0; p < 2; ++p) {
    burst.emplace_back([&, p] {
      go.arrive_and_wait();
      for (int k = 0; k < 3; ++k) reloads[p * 3 + k] = w->request("GET", "/");
    });
  }
  burst.emplace_back([&] {
    go.arrive_and_wait();
    for (int i = 0; i < ticks; ++i) w->a->emit("tick", numbered(i));
  });
  for (auto& t : burst) t.join();

  for (int i = 0; i < commands; ++i) EXPECT_EQ(status[i], 204) << "command " << i;
  for (const auto& r : reloads) {
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.body == page) << "the page came back changed or cut, " << r.body.size() << " bytes";
  }
  // Every command thread and connection of the burst has ended.
  EXPECT_TRUE(waitThreads(loaded)) << threadCount() << " threads, " << loaded << " before the burst";

  // After the burst, what is emitted reaches every reading page once its
  // queue has room: none was left stuck behind the slow one.
  auto allSettled = [&] { return std::all_of(settled.begin(), settled.end(), [](auto& s) { return s.load(); }); };
  for (int k = 0; k < 600 && !allSettled(); ++k) {
    w->a->emit("settled", numbered(k));
    std::this_thread::sleep_for(50ms);
  }
  stop = true;
  for (auto& t : reading) t.join();
  for (std::size_t i = 0; i < settled.size(); ++i) EXPECT_TRUE(settled[i]) << "page " << i + 1 << " stuck";

  // The slow page reads again: its greeting, what its queue kept, and what
  // is emitted from then on.
  bool late = false;
  for (int k = 0; k < 600 && !late; ++k) {
    w->a->emit("late", numbered(k));
    for (auto until = steady::now() + 50ms; steady::now() < until;) {
      if (!slow->readSome(10)) break;
    }
    late = slow->data.find(R"(data: {"event":"late")") != std::string::npos;
  }
  for (int k = 0; k < 100 && !slow->data.ends_with("\n\n"); ++k) slow->readSome(100);
  EXPECT_TRUE(late) << "the slow page got nothing after reading again";

  std::vector<std::vector<std::string>> keys;
  for (int i = 0; i < streams; ++i) {
    const eventStream& s = i == 0 ? *slow : *readers[i - 1];
    const std::string who = i == 0 ? "slow page" : "page " + std::to_string(i);
    auto parsed = parseStream(s.data);
    EXPECT_EQ(parsed.fault, "") << who;
    expectInOrder(parsed.events, who);
    keys.emplace_back();
    for (const auto& e : parsed.events) keys.back().push_back(keyOf(e));
    if (i != 0) continue;
    // The slow page got the oldest event first, and far from everything
    // emitted while it did not read: its writes backed up and its queue,
    // which holds no more than 32, dropped the rest.
    ASSERT_FALSE(parsed.events.empty());
    EXPECT_EQ(keys.back().front(), "pad 0");
    std::size_t beforeLate = 0;
    while (beforeLate < parsed.events.size() && name(parsed.events[beforeLate]) != "late") ++beforeLate;
    EXPECT_LT(beforeLate, static_cast<std::size_t>(pads + commands + ticks)) << "the slow page never backed up";
  }
  for (int i = 0; i < streams; ++i) {
    for (int j = i + 1; j < streams; ++j) {
      expectSameOrder(keys[i], keys[j], "streams " + std::to_string(i) + " and " + std::to_string(j));
    }
  }

  // Closing every page deregisters every stream and ends its thread.
  slow.reset();
  readers.clear();
  EXPECT_TRUE(w->waitStreams(0));
  EXPECT_TRUE(waitThreads(idle)) << threadCount() << " threads, " << idle << " before the pages opened";
}

TEST(BridgeLoad, APageThatGoesAwayWhileItsWriteIsBlockedIsDeregistered) {
  watchdog dog(deadlockLimit);
  if (threadCount() < 0) GTEST_SKIP() << "the thread count is read from /proc";
  wizardServer w;
  const int idle = quietThreadCount();
  eventStream reader(w);
  auto slow = slowPage(w);
  ASSERT_TRUE(w.waitStreams(2));
  ASSERT_TRUE(reader.readUntil("\n\n"));
  // emit never waits for the slow page, however much is sent.
  for (int i = 0; i < 200; ++i) w.a->emit("pad", numbered(i, 1000));
  EXPECT_EQ(w.streams(), 2u);
  std::chrono::steady_clock::time_point before;
  {
    std::lock_guard lock(w.a->mu);
    before = w.a->lastSeen;
  }

  // The tab is closed while the server is stuck writing to it.
  slow.reset();
  ASSERT_TRUE(w.waitStreams(1));
  {
    std::lock_guard lock(w.a->mu);
    EXPECT_GT(w.a->lastSeen, before);
  }
  // The reading page still gets what comes next.
  bool got = false;
  for (int k = 0; k < 300 && !got; ++k) {
    w.a->emit("after", numbered(k));
    for (auto until = steady::now() + 50ms; steady::now() < until;) {
      if (!reader.readSome(10)) break;
    }
    got = reader.data.find(R"(data: {"event":"after")") != std::string::npos;
  }
  EXPECT_TRUE(got);
  while (!reader.data.ends_with("\n\n") && reader.readSome(1000)) {
  }
  auto parsed = parseStream(reader.data);
  EXPECT_EQ(parsed.fault, "");
  expectInOrder(parsed.events, "reader");
  // Only the reader's stream thread is left.
  EXPECT_TRUE(waitThreads(idle + 1));
}

TEST(BridgeLoad, PagesComingAndGoingWhileEventsAndCommandsPourIn) {
  watchdog dog(deadlockLimit);
  if (threadCount() < 0) GTEST_SKIP() << "the thread count is read from /proc";
  auto w = std::make_unique<wizardServer>();
  const int idle = quietThreadCount();
  constexpr int openers = 4, opensEach = 15, emitters = 3, emitsEach = 300, commands = 40;

  std::latch go(openers + emitters + 1);
  std::vector<std::thread> work;
  std::vector<std::string> faults(openers);
  for (int o = 0; o < openers; ++o) {
    work.emplace_back([&, o] {
      go.arrive_and_wait();
      for (int i = 0; i < opensEach; ++i) {
        eventStream s(*w);
        // Reads the greeting and a little of what pours in, then closes.
        if (!s.readUntil("\n\n")) faults[o] = "no greeting";
        for (int k = 0; k < 3; ++k) s.readSome(5);
        while (!s.data.ends_with("\n\n") && s.readSome(1000)) {
        }
        auto parsed = parseStream(s.data);
        if (!parsed.fault.empty()) faults[o] = parsed.fault;
        std::map<std::string, long> last;
        for (const auto& e : parsed.events) {
          if (!e.at("payload").contains("n")) continue;
          auto it = last.find(name(e));
          if (it != last.end() && number(e) <= it->second) faults[o] = name(e) + " out of order";
          last[name(e)] = number(e);
        }
      }
    });
  }
  for (int e = 0; e < emitters; ++e) {
    work.emplace_back([&, e] {
      go.arrive_and_wait();
      for (int i = 0; i < emitsEach; ++i) w->a->emit("from" + std::to_string(e), numbered(i));
    });
  }
  std::vector<int> status(commands, 0);
  work.emplace_back([&] {
    go.arrive_and_wait();
    for (int i = 0; i < commands; ++i) status[i] = w->command("/api/scan", "").status;
  });
  for (auto& t : work) t.join();

  for (int o = 0; o < openers; ++o) EXPECT_EQ(faults[o], "") << "opener " << o;
  for (int i = 0; i < commands; ++i) EXPECT_EQ(status[i], 204) << "command " << i;
  EXPECT_TRUE(w->waitStreams(0));
  // No stream, command or connection thread is left behind.
  EXPECT_TRUE(waitThreads(idle)) << threadCount() << " threads, " << idle << " before";

  // A page opened now gets the next event, and only that.
  eventStream fresh(*w);
  ASSERT_TRUE(w->waitStreams(1));
  w->a->emit("fresh", numbered(0));
  EXPECT_EQ(fresh.waitEvents(1), std::vector<std::string>{R"({"event":"fresh","payload":{"n":0}})"});
}

}  // namespace
}  // namespace dorvel::testing
