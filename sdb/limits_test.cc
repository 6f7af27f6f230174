// Every SDB time limit watched at work against the simulated TV: a TV that
// waits a good deal less than a limit is served, one that waits longer runs
// into it. The limits are the program's defaults scaled down (the waits are
// fractions of the values the program promises, written out here), so a
// limit that grows, shrinks, disappears or is counted from the wrong point
// fails a case.
#include "sdb/limits.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "sdb/install_steps.h"
#include "sdb/probe.h"
#include "sdb/test_support.h"

namespace dorvel::sdb {
namespace {

using namespace std::chrono_literals;

// Every limit divided by n.
sdbLimits scaledDown(int n) {
  sdbLimits l;
  for (milliseconds* m : {&l.sweep.perConnect, &l.sweep.whole, &l.probeConnect, &l.probeDeadline,
                          &l.directConnect, &l.directDeadline, &l.installConnect, &l.pushDeadline,
                          &l.pushStall, &l.pushCeiling, &l.installDeadline, &l.launchDeadline})
    *m /= n;
  return l;
}

std::string ms(milliseconds m) { return std::to_string(m.count()); }

// Runs every case at once: they spend their time waiting, so a table of
// them costs about as long as its slowest case.
template <class Case, class Outcome>
std::vector<Outcome> runAll(const std::vector<Case>& cases, std::function<Outcome(const Case&)> run) {
  std::vector<Outcome> out(cases.size());
  {
    std::vector<std::jthread> tasks;
    for (std::size_t i = 0; i < cases.size(); ++i)
      tasks.emplace_back([&, i] {
        try {
          out[i] = run(cases[i]);
        } catch (const std::exception& e) {  // a simulated TV that did not start
          ADD_FAILURE() << "case " << i << ": " << e.what();
        }
      });
  }
  return out;
}

std::string withPort(std::string text, std::uint16_t port) {
  if (auto p = text.find("PORT"); p != std::string::npos) text.replace(p, 4, std::to_string(port));
  return text;
}

struct stallCase {
  std::string name;
  std::vector<std::string> tv;
  std::string error;  // empty: served
  std::size_t packageSize = 3;
};

struct stallOutcome {
  std::string error;
  std::uint16_t port = 0;
};

// The probe and the direct connection each have one deadline from the
// connect, for handshake and DUID together.
TEST(Limits, ProbeAndDirectDeadlinesRunFromTheConnect) {
  const sdbLimits limits = scaledDown(10);
  const milliseconds probe = 8000ms / 10, direct = 10000ms / 10;
  auto half = [](milliseconds m) { return ms(m / 2); };
  auto twice = [](milliseconds m) { return ms(m * 2); };
  auto most = [](milliseconds m) { return ms(m * 6 / 10); };  // twice this passes the deadline
  const std::string timeout = "read tcp 127.0.0.1:PORT: i/o timeout";
  struct probeCase {
    stallCase c;
    bool direct;
  };
  const std::vector<probeCase> cases = {
      {{"probe, handshake stalls half its deadline", {"--delay", "cnxn:" + half(probe)}, ""}, false},
      {{"probe, DUID stalls twice its deadline", {"--delay", "duid:" + twice(probe)}, "not found"}, false},
      {{"probe, handshake and DUID each stall most of it",
        {"--delay", "cnxn:" + most(probe), "--delay", "duid:" + most(probe)}, "not found"},
       false},
      {{"direct, DUID stalls half its deadline", {"--delay", "duid:" + half(direct)}, ""}, true},
      {{"direct, handshake stalls twice its deadline", {"--delay", "cnxn:" + twice(direct)}, timeout}, true},
      {{"direct, handshake and DUID each stall most of it",
        {"--delay", "cnxn:" + most(direct), "--delay", "duid:" + most(direct)}, timeout},
       true},
  };
  auto results = runAll<probeCase, stallOutcome>(cases, [&](const probeCase& pc) {
    tvsim::process tv(pc.c.tv);
    stallOutcome o{"", tv.port()};
    if (pc.direct) {
      auto r = connectAndReadDUID("127.0.0.1", tv.port(), limits);
      if (!r) o.error = r.error();
    } else if (!probeTV("127.0.0.1", tv.port(), limits)) {
      o.error = "not found";
    }
    return o;
  });
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(results[i].error, withPort(cases[i].c.error, results[i].port)) << cases[i].c.name;
}

// The install's deadlines: one from the connect over handshake and
// capability query; during the push a limit on each wait for the TV, counted
// afresh after each answer, under a ceiling counted from the connect; a new
// deadline from the end of the push over the install; a new one for the
// launch, whose failure is not the install's.
TEST(Limits, InstallDeadlinesAndTheirRenewal) {
  const sdbLimits limits = scaledDown(20);
  const milliseconds connect = 60000ms / 20, stall = 20000ms / 20, install = 120000ms / 20,
                     launch = 30000ms / 20;
  const std::string timeout = "read tcp 127.0.0.1:PORT: i/o timeout";
  // Packets of 4096 bytes, each acknowledged after 0.3 of the stall limit:
  // together 1.2 times the connect deadline.
  const std::size_t slowPackets = 12;
  const std::vector<stallCase> cases = {
      {"handshake stalls half the connect deadline", {"--delay", "cnxn:" + ms(connect / 2)}, ""},
      {"handshake stalls twice the connect deadline", {"--delay", "cnxn:" + ms(connect * 2)}, timeout},
      {"push stalls half its stall limit", {"--delay", "push:" + ms(stall / 2)}, ""},
      {"push stalls twice its stall limit", {"--delay", "push:" + ms(stall * 2)}, timeout},
      // Beyond the connect deadline in all: the push waits on its own clock.
      {"handshake stalls most of the connect deadline, the push most of its stall limit",
       {"--delay", "cnxn:" + ms(connect * 9 / 10), "--delay", "push:" + ms(stall * 7 / 10)}, ""},
      {"every push packet acknowledged slowly, past the connect deadline",
       {"--ack-delay", ms(stall * 3 / 10)}, "", slowPackets * 4096 - 100},
      // Never answered: the query costs the connect's time, and the push then
      // finds it spent.
      {"capability query never answered", {"--ignore-open", "capability:"},
       "write tcp 127.0.0.1:PORT: i/o timeout"},
      {"install stalls half its deadline", {"--delay", "install:" + ms(install / 2)}, ""},
      {"install stalls twice its deadline", {"--delay", "install:" + ms(install * 2)}, timeout},
      // Together far beyond the stall limit and beyond the install
      // deadline counted from the connect: served only when the install
      // deadline starts anew at the end of the push.
      {"push and install each stall most of their own limit",
       {"--delay", "push:" + ms(stall * 7 / 10), "--delay", "install:" + ms(install * 7 / 10)}, ""},
      {"launch stalls half its deadline", {"--delay", "launch:" + ms(launch / 2)}, ""},
      {"launch stalls twice its deadline", {"--delay", "launch:" + ms(launch * 2)}, ""},
  };
  struct outcome {
    stallOutcome s;
    std::vector<std::string> stages;
    bool launchAnswered = false;  // the TV's launch output was acknowledged
  };
  auto results = runAll<stallCase, outcome>(cases, [&](const stallCase& c) {
    tvsim::process tv(c.tv);
    outcome o;
    o.s.port = tv.port();
    auto r = pushInstallAndLaunch("127.0.0.1", tv.port(), std::string(c.packageSize, 'p'),
                                  [&](const std::string& stage, int, const std::string&) {
                                    if (o.stages.empty() || o.stages.back() != stage) o.stages.push_back(stage);
                                  },
                                  limits);
    if (!r) o.s.error = r.error().message;
    // The host has hung up by now: an acknowledgement is in the log or never comes.
    o.launchAnswered = tv.waitFor(" RECV OKAY 30 ", 1, 1000ms);
    return o;
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const stallCase& c = cases[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(results[i].s.error, withPort(c.error, results[i].s.port));
    if (c.error.empty()) {
      EXPECT_EQ(results[i].stages, (std::vector<std::string>{"connect", "push", "install", "launch", "done"}));
    }
  }
  // The launch is given up at its own deadline, and the install counts as
  // done all the same.
  EXPECT_TRUE(results[10].launchAnswered);
  EXPECT_FALSE(results[11].launchAnswered);
}

// The push's ceiling: a TV that acknowledges every packet, only slowly, is
// given up when the push as a whole runs past it.
TEST(Limits, PushCeiling) {
  sdbLimits limits;
  limits.pushCeiling = 1500ms;
  tvsim::process tv({"--ack-delay", "200"});
  auto r = pushInstallAndLaunch("127.0.0.1", tv.port(), std::string(12 * 4096, 'p'), {}, limits);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, withPort("read tcp 127.0.0.1:PORT: i/o timeout", tv.port()));
  EXPECT_TRUE(tv.lines(" SYNC STORED ").empty());
  // Another push would take as long again: the wizard does not retry it.
  EXPECT_EQ(r.error().trouble, installTrouble::pushCeiling);
}

// Only the TV's acknowledgements of our data renew the push's stall limit:
// a TV that keeps sending on the stream without taking the data is given
// up after one stall limit, long before the ceiling.
TEST(Limits, PushStallRenewedOnlyByAcknowledgements) {
  sdbLimits limits;
  limits.pushStall = 400ms;
  limits.pushCeiling = 60s;
  tvsim::process tv({"--fault", "chatter-push"});
  auto r = pushInstallAndLaunch("127.0.0.1", tv.port(), std::string(12 * 4096, 'p'), {}, limits);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, withPort("read tcp 127.0.0.1:PORT: i/o timeout", tv.port()));
  EXPECT_EQ(r.error().trouble, installTrouble::other);
  // Each of its messages was acknowledged, none kept the push alive: a
  // renewal by them would have let it chatter until the ceiling (about
  // 1,200 of them).
  const auto chatter = tv.lines(" SYNC CHATTER ").size();
  EXPECT_GE(chatter, 1u);
  EXPECT_LT(chatter, 100u);
}

// Connect timeouts, with a TV whose listen queue is full for a while: the
// host's first SYN is dropped and its connect completes with a retransmitted
// one, about 1 s after the first when the queue is freed at once, about 3 s
// when it is freed after 2.5 s. Each timeout is scaled to about 2 s, between
// the two.
TEST(Limits, ConnectTimeouts) {
  sdbLimits limits;
  limits.directConnect = limits.directConnect * 4 / 9;   // 4.5 s
  limits.installConnect = limits.installConnect / 3;     // 6 s
  // limits.probeConnect as it is:                           2 s
  enum class what { probe, direct, install };
  struct connectCase {
    std::string name;
    what kind;
    int freedAfterMs;
    bool connects;
  };
  const std::vector<connectCase> cases = {
      {"probe, connect of 1 s", what::probe, 300, true},
      {"probe, connect of 3 s", what::probe, 2500, false},
      {"direct, connect of 1 s", what::direct, 300, true},
      {"direct, connect of 3 s", what::direct, 2500, false},
      {"install, connect of 1 s", what::install, 300, true},
      {"install, connect of 3 s", what::install, 2500, false},
  };
  auto results = runAll<connectCase, stallOutcome>(cases, [&](const connectCase& c) {
    tvsim::process tv({"--slow-accept", std::to_string(c.freedAfterMs)});
    stallOutcome o{"", tv.port()};
    switch (c.kind) {
      case what::probe:
        if (!probeTV("127.0.0.1", tv.port(), limits)) o.error = "not found";
        break;
      case what::direct:
        if (auto r = connectAndReadDUID("127.0.0.1", tv.port(), limits); !r) o.error = r.error();
        break;
      case what::install:
        if (auto r = pushInstallAndLaunch("127.0.0.1", tv.port(), "pkg", {}, limits); !r)
          o.error = r.error().message;
        break;
    }
    return o;
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const connectCase& c = cases[i];
    std::string want;
    if (!c.connects)
      want = c.kind == what::probe ? "not found" : "dial tcp 127.0.0.1:" + std::to_string(results[i].port) + ": i/o timeout";
    EXPECT_EQ(results[i].error, want) << c.name;
  }
}

}  // namespace
}  // namespace dorvel::sdb
