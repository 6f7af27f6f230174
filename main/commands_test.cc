// The command gate and the scan and connect commands, over a real server.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <future>
#include <system_error>

#include "main/test_http.h"
#include "sdb/limits.h"
#include "testing/tvsim/process.h"

namespace dorvel::testing {
namespace {

nlohmann::json parse(const std::string& s) { return nlohmann::json::parse(s); }

// A TV's Host PC IP that is another of this computer's addresses is marked
// as such; the address the TV sees, a stranger's and none are not.
TEST(OwnAddress, AnotherOfThisComputersAddressesIsMarked) {
  app a("token", "192.168.1.10");
  localAddresses own;
  own.hostIP = "192.168.1.10";
  for (const char* ip : {"192.168.1.10", "192.168.78.1", "10.1.2.3"}) own.lans.push_back({ip, 24, "255.255.255.0", "", ""});
  own.all = {"192.168.1.10", "192.168.78.1", "10.1.2.3", "10.8.0.2"};
  const struct {
    const char* developerIP;
    const char* hostIP;
    bool marked;
  } cases[] = {
      {"192.168.78.1", "192.168.1.10", true},   // the second network's address
      {"10.1.2.3", "192.168.1.10", true},       // the third's
      {"10.8.0.2", "192.168.1.10", true},       // the VPN tunnel's
      {"192.168.1.10", "192.168.78.1", true},   // the main address, seen by the other
      {"192.168.1.10", "192.168.1.10", false},  // right
      {"192.168.1.11", "192.168.1.10", false},  // another computer's
      {"0.0.0.0", "192.168.1.10", false},       // unset
      {"", "", false},
      {"192.168.78.1", "", true},  // not known how the TV sees this computer
  };
  for (const auto& c : cases) {
    tvinfo::tvInfo tv{"192.168.1.23", "[TV] Salon", "", true, c.developerIP, c.hostIP};
    EXPECT_EQ(a.markOwnAddress(tv, own).DeveloperIPOfThisComputer, c.marked) << c.developerIP << " / " << c.hostIP;
  }
}

TEST(Gate, RefusesAllButAPostWithTheTokenOnTheRightHost) {
  wizardServer w;
  eventStream s(w);
  ASSERT_TRUE(w.waitStreams(1));
  const std::string tok = w.a->token;
  std::string upper = tok;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string port = std::to_string(w.port);

  struct {
    const char* what;
    std::string method;
    std::map<std::string, std::string> headers;
  } refused[] = {
      {"GET", "GET", {{"X-Dorvel-Token", tok}}},
      {"OPTIONS", "OPTIONS", {{"X-Dorvel-Token", tok}}},
      {"lower-case post", "post", {{"X-Dorvel-Token", tok}}},
      {"no token", "POST", {}},
      {"empty token", "POST", {{"X-Dorvel-Token", ""}}},
      {"wrong token", "POST", {{"X-Dorvel-Token", "0000000000000000000000000000000"}}},
      {"token in capitals", "POST", {{"X-Dorvel-Token", upper}}},
      {"token with a tail", "POST", {{"X-Dorvel-Token", tok + "0"}}},
      {"foreign host", "POST", {{"X-Dorvel-Token", tok}, {"Host", "evil.example:" + port}}},
      {"other port", "POST", {{"X-Dorvel-Token", tok}, {"Host", "127.0.0.1:1"}}},
      {"host without port", "POST", {{"X-Dorvel-Token", tok}, {"Host", "127.0.0.1"}}},
      {"no host", "POST", {{"X-Dorvel-Token", tok}, {"Host", "-"}}},
  };
  for (const auto& c : refused) {
    auto r = w.request(c.method, "/api/scan", "{}", c.headers);
    EXPECT_EQ(r.status, 403) << c.what;
    EXPECT_EQ(r.body, "forbidden\n") << c.what;
    EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8") << c.what;
    EXPECT_EQ(r.header("x-content-type-options"), "nosniff") << c.what;
  }

  // Header name in any letter case, either accepted host name.
  auto ok = w.request("POST", "/api/scan", "", {{"x-dorvel-token", tok}, {"Host", "localhost:" + port}});
  EXPECT_EQ(ok.status, 204);
  EXPECT_EQ(ok.body, "");
  // Only the accepted command ran.
  EXPECT_EQ(s.waitEvents(1), std::vector<std::string>{R"({"event":"scanResult","payload":{"localIp":"","tvs":[]}})"});
  auto connect = w.command("/api/connect", R"({"ip":"127.0.0.77"})");
  EXPECT_EQ(connect.status, 204);
  auto events = s.waitEvents(2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(parse(events[1])["event"], "tvConnected");
}

TEST(Gate, PageAndStreamAlsoCheckTheHost) {
  wizardServer w;
  EXPECT_EQ(w.request("GET", "/", "", {{"Host", "attacker.example"}}).status, 403);
  EXPECT_EQ(w.request("GET", "/api/events", "", {{"Host", "attacker.example:" + std::to_string(w.port)}}).body,
            "forbidden\n");
  EXPECT_EQ(w.request("GET", "/", "", {{"Host", "localhost:" + std::to_string(w.port)}}).status, 200);
}

TEST(Connect, BodyDecodingAndTrimming) {
  wizardServer w;
  eventStream s(w);
  ASSERT_TRUE(w.waitStreams(1));
  struct {
    const char* what;
    std::string body;
    std::string ip;  // the address the command ran with
  } cases[] = {
      {"blanks around the address", "{\"ip\":\" \\t127.0.0.77 \\n\"}", "127.0.0.77"},
      {"empty object", "{}", ""},
      {"no body", "", ""},
      {"not JSON", "ip=127.0.0.77", ""},
      {"not an object", R"(["127.0.0.77"])", ""},
      {"number instead of text", R"({"ip":5})", ""},
      {"other members ignored", R"({"x":1,"ip":"127.0.0.77","y":{"z":2}})", "127.0.0.77"},
      {"text after the value", R"({"ip":"127.0.0.77"} trailing)", "127.0.0.77"},
      {"number beyond double range in another member", R"({"ip":"127.0.0.77","n":1e400})", "127.0.0.77"},
      {"invalid UTF-8 in another member", "{\"ip\":\"127.0.0.77\",\"x\":\"\xff\"}", "127.0.0.77"},
      {"only a no-break space", "{\"ip\":\"\u00a0\"}", ""},
      {"cut off at 4096 bytes", R"({"ip":"127.0.0.77","pad":")" + std::string(5000, 'x') + "\"}", ""},
  };
  std::size_t n = 0;
  for (const auto& c : cases) {
    auto r = w.command("/api/connect", c.body);
    EXPECT_EQ(r.status, 204) << c.what;
    // One at a time, so each event belongs to its case.
    auto events = s.waitEvents(++n);
    ASSERT_EQ(events.size(), n) << c.what;
    auto e = parse(events.back());
    EXPECT_EQ(e["event"], "tvConnected") << c.what;
    EXPECT_EQ(e["payload"]["ip"], c.ip) << c.what;
    // Nothing answers SDB on these addresses: every case reports the failure.
    EXPECT_EQ(e["payload"]["ok"], false) << c.what;
    ASSERT_TRUE(e["payload"]["error"].is_string()) << c.what;
    const std::string error = e["payload"]["error"];
    if (c.ip.empty()) {
      EXPECT_NE(error, "") << c.what;
    } else {
      EXPECT_EQ(error, "dial tcp " + c.ip + ":26101: connect: Connection refused") << c.what;
    }
  }
}

TEST(Scan, EmptyHostAddressGivesAnEmptyListNotNull) {
  wizardServer w;
  eventStream s(w);
  ASSERT_TRUE(w.waitStreams(1));
  EXPECT_EQ(w.command("/api/scan", "").status, 204);
  EXPECT_EQ(s.waitEvents(1), std::vector<std::string>{R"({"event":"scanResult","payload":{"localIp":"","tvs":[]}})"});
}

// Starting either of the install's own tasks fails: the page still gets the
// "installError" it waits for, and the install gate opens again.
TEST(CommandFailures, AnInstallWhoseTaskCannotStartEndsInInstallError) {
  for (int failing : {0, 1}) {  // the key task, then the sign-in wait
    wizardServer w;
    auto started = std::make_shared<std::atomic<int>>(0);
    w.a->startTask = [started, failing](std::function<void()> f) -> std::thread {
      if ((*started)++ == failing) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      return std::thread(std::move(f));
    };
    eventStream s(w);
    ASSERT_TRUE(w.waitStreams(1));
    EXPECT_EQ(w.command("/api/install", R"({"ip":"127.0.0.9","duid":"D"})").status, 204);
    auto events = s.waitEvents(2);
    ASSERT_EQ(events.size(), 2u) << failing;
    EXPECT_EQ(parse(events[0])["event"], "installProgress") << failing;
    EXPECT_EQ(parse(events[1])["event"], "installError") << failing;
    EXPECT_EQ(parse(events[1])["payload"]["stage"], "failed") << failing;
    for (int i = 0; i < 100; ++i) {
      std::lock_guard lock(w.a->mu);
      if (!w.a->installing) break;
      std::this_thread::sleep_for(10ms);
    }
    std::lock_guard lock(w.a->mu);
    EXPECT_FALSE(w.a->installing) << failing;
  }
}

// A loopback address that takes connections into its backlog and never
// answers them: every connect there runs until its deadline.
struct silentAddress {
  int fd = -1;
  explicit silentAddress(const char* ip) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(26101);
    inet_pton(AF_INET, ip, &a.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 256) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ~silentAddress() {
    if (fd >= 0) ::close(fd);
  }
};

// A flood of connects to such an address leaves only the ones already
// running: a real connect asked for afterwards waits for one of them at
// most, not for the whole queue.
TEST(CommandFailures, AFloodOfConnectsLeavesOnlyTheRunningOnes) {
  silentAddress silent("127.77.20.2");
  if (silent.fd < 0) GTEST_SKIP() << "127.77.20.2:26101 is in use";
  std::unique_ptr<tvsim::process> tv;
  try {
    tv = std::make_unique<tvsim::process>(std::vector<std::string>{"--duid", "1.0#REAL"}, "127.77.20.1:26101");
  } catch (const std::exception& e) {
    GTEST_SKIP() << "no simulated TV on 127.77.20.1:26101: " << e.what();
  }
  wizardServer w;
  eventStream s(w);
  ASSERT_TRUE(w.waitStreams(1));
  constexpr int flood = 40;
  for (int i = 0; i < flood; ++i) EXPECT_EQ(w.command("/api/connect", R"({"ip":"127.77.20.2"})").status, 204);
  EXPECT_EQ(w.command("/api/connect", R"({"ip":"127.77.20.1"})").status, 204);

  // Queued behind the flood it would wait 40 / 4 deadlines; it waits for a
  // running connect at most (the bound is generous: two deadlines).
  const auto until = std::chrono::steady_clock::now() + 2 * sdb::sdbLimits{}.directDeadline;
  auto answered = [&] {
    for (const auto& e : s.events()) {
      auto j = parse(e);
      if (j["event"] == "tvConnected" && j["payload"]["ip"] == "127.77.20.1") return true;
    }
    return false;
  };
  while (!answered() && std::chrono::steady_clock::now() < until && s.readSome(100)) {
  }
  ASSERT_TRUE(answered());
  int silentAnswers = 0;
  for (const auto& e : s.events()) {
    auto j = parse(e);
    if (j["event"] != "tvConnected") continue;
    if (j["payload"]["ip"] == "127.77.20.1") {
      EXPECT_EQ(j["payload"]["ok"], true) << e;
      EXPECT_EQ(j["payload"]["duid"], "1.0#REAL") << e;
    } else {
      ++silentAnswers;
    }
  }
  // Only the connects that were already running answered; the waiting ones
  // gave way to the newest.
  EXPECT_LE(silentAnswers, 4);
}

// While the connect workers are busy, page B's connect takes the place of
// page A's waiting one: A is answered at once, with its own address and a
// Turkish message, and B alone hears nothing until its connect has run.
// The same page asking for the same address again is answered once, by
// the connect that runs. A connect refused for a full lane answers its
// sender (CommandFailures.ACommandThatDidNotRunAnswersOnlyItsSender).
TEST(CommandFailures, AReplacedConnectAnswersItsSender) {
  wizardServer w;
  eventStream a(w, w.streamPath("pageA")), b(w, w.streamPath("pageB"));
  ASSERT_TRUE(w.waitStreams(2));
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  auto started = std::make_shared<std::atomic<std::size_t>>(0);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(w.a->connectWorkers.post([gate, started] { ++*started; gate.wait(); }));
  for (int i = 0; i < 500 && started->load() < 4; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(started->load(), 4u);

  EXPECT_EQ(w.command("/api/connect", R"({"ip":" 127.0.0.9 "})", "pageA").status, 204);
  EXPECT_EQ(w.command("/api/connect", R"({"ip":"127.0.0.9"})", "pageA").status, 204);  // again: no answer yet
  EXPECT_EQ(w.command("/api/connect", R"({"ip":"127.0.0.10"})", "pageB").status, 204);
  auto forA = a.waitEvents(1);
  ASSERT_EQ(forA.size(), 1u);
  auto j = parse(forA[0]);
  EXPECT_EQ(j["event"], "tvConnected");
  EXPECT_EQ(j["payload"]["ok"], false);
  EXPECT_EQ(j["payload"]["ip"], "127.0.0.9");
  EXPECT_EQ(j["payload"]["error"],
            "Bu bağlantı isteğinin yerini daha yeni bir istek aldı (başka bir sekmeden olabilir); biraz sonra tekrar deneyin.");
  b.readSome(200);
  EXPECT_TRUE(b.events().empty()) << b.events()[0];

  // B's connect runs once a worker is free, and its answer reaches every
  // page (no TV listens there).
  release.set_value();
  auto forB = b.waitEvents(1);
  ASSERT_EQ(forB.size(), 1u);
  EXPECT_EQ(parse(forB[0])["payload"]["ip"], "127.0.0.10");
  EXPECT_EQ(parse(forB[0])["payload"]["ok"], false);
  forA = a.waitEvents(2);
  ASSERT_EQ(forA.size(), 2u);
  EXPECT_EQ(parse(forA[1])["payload"]["ip"], "127.0.0.10");
}

// Two pages; page B's command cannot run (its lane is full, or it asks for
// an install without a TV): only B hears of it. Page A, whose install (say)
// is running, gets no event that is not about its own work.
TEST(CommandFailures, ACommandThatDidNotRunAnswersOnlyItsSender) {
  struct row {
    const char* what;
    std::string path, body, event;
    boundedExecutor app::*lane;  // filled up first; none: nothing to fill
    std::size_t workers, queued;
    int status;
  } rows[] = {
      {"install, lane full", "/api/install", R"({"ip":"127.0.0.9","duid":"D"})", "installError", &app::commandWorkers,
       2, 16, 503},
      {"scan, lane full", "/api/scan", "{}", "scanResult", &app::commandWorkers, 2, 16, 503},
      {"connect, lane full", "/api/connect", R"({"ip":"127.0.0.9"})", "tvConnected", &app::connectWorkers, 4, 64,
       503},
      {"install without a TV", "/api/install", "{}", "installError", nullptr, 0, 0, 204},
  };
  for (const auto& r : rows) {
    wizardServer w;
    eventStream a(w, w.streamPath("pageA")), b(w, w.streamPath("pageB"));
    ASSERT_TRUE(w.waitStreams(2)) << r.what;
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    auto started = std::make_shared<std::atomic<std::size_t>>(0);
    if (r.lane) {
      boundedExecutor& lane = (*w.a).*r.lane;
      for (std::size_t i = 0; i < r.workers; ++i) ASSERT_TRUE(lane.post([gate, started] { ++*started; gate.wait(); }));
      for (int i = 0; i < 500 && started->load() < r.workers; ++i) std::this_thread::sleep_for(10ms);
      ASSERT_EQ(started->load(), r.workers) << r.what;
      for (std::size_t i = 0; i < r.queued; ++i) ASSERT_TRUE(lane.post([gate] { gate.wait(); })) << r.what;
    }
    auto answer = w.request("POST", r.path, r.body, {{"X-Dorvel-Token", w.a->token}, {"X-Dorvel-Page", "pageB"}});
    EXPECT_EQ(answer.status, r.status) << r.what;
    auto events = b.waitEvents(1);
    ASSERT_EQ(events.size(), 1u) << r.what;
    EXPECT_EQ(parse(events[0])["event"], r.event) << r.what;
    release.set_value();
    w.a->emit("next", {});
    EXPECT_EQ(a.waitEvents(1), std::vector<std::string>{R"({"event":"next","payload":{}})"}) << r.what;
  }
}

}  // namespace
}  // namespace dorvel::testing
