// This computer's addresses as the server holds them: read again at every
// page load, search and connect, never fixed at start.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "main/test_http.h"

namespace dorvel::testing {
namespace {

nlohmann::json parse(const std::string& s) { return nlohmann::json::parse(s); }

// A computer whose address the test changes while the server runs. No
// network to search: nothing is dialled.
struct movingComputer {
  std::mutex mu;
  std::string hostIP;
  std::atomic<int> reads{0};
  std::string lastPreferred;
  app::addressReader reader() {
    return [this](const std::string& preferred) {
      ++reads;
      std::lock_guard lock(mu);
      lastPreferred = preferred;
      localAddresses a;
      a.hostIP = hostIP;
      return a;
    };
  }
  void move(const std::string& ip) {
    std::lock_guard lock(mu);
    hostIP = ip;
  }
};

TEST(Addresses, ReadAgainAtEveryPageLoadAndSearch) {
  wizardServer w("192.168.1.10");
  movingComputer pc;
  w.a->setAddressReader(pc.reader());
  eventStream s(w);
  ASSERT_TRUE(w.waitStreams(1));

  // Started before the Wi-Fi had an address.
  auto page = w.request("GET", "/");
  EXPECT_NE(page.body.find(R"(var HOST_IP = "", TOKEN = ")"), std::string::npos);
  EXPECT_EQ(w.command("/api/scan", "").status, 204);
  auto events = s.waitEvents(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], R"({"event":"scanResult","payload":{"localIp":"","tvs":[]}})");

  pc.move("192.168.1.23");
  page = w.request("GET", "/");
  EXPECT_NE(page.body.find(R"(var HOST_IP = "192.168.1.23", TOKEN = ")"), std::string::npos);
  EXPECT_EQ(w.command("/api/scan", "").status, 204);
  events = s.waitEvents(2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(parse(events[1])["payload"]["localIp"], "192.168.1.23");
  EXPECT_EQ(w.a->addresses()->hostIP, "192.168.1.23");
  // A typed form that no address reads as is refused before anything is
  // read or dialled.
  const int before = pc.reads;
  EXPECT_EQ(w.command("/api/connect", R"({"ip":" fe80::1 "})").status, 204);
  events = s.waitEvents(3);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2], R"({"event":"tvConnected","payload":{"error":"Yazılan adres bir IPv6 adresi (fe80::1); TV'nin )"
                       R"(IPv4 adresi gerekiyor.","ip":"fe80::1","ipv6":true,"ok":false}})");
  EXPECT_EQ(pc.reads.load(), before);
}

// The network where a TV answered is passed to the next reading, which
// then shows it first.
TEST(Addresses, TheNetworkOfAnEarlierTVIsPreferred) {
  app a("token", "192.168.1.10");
  movingComputer pc;
  a.setAddressReader(pc.reader());
  a.readAddresses();
  EXPECT_EQ(pc.lastPreferred, "");
  a.tvAnsweredOn("10.0.5.7");
  a.tvAnsweredOn("");  // a search where nothing answered changes nothing
  a.readAddresses();
  EXPECT_EQ(pc.lastPreferred, "10.0.5.7");
}

// Readers and writers on many threads at once: every snapshot is whole,
// and the one kept is the one begun last.
TEST(Addresses, SnapshotsAreSafeAcrossThreads) {
  app a("token", "192.168.1.10");
  std::atomic<int> n{0};
  a.setAddressReader([&n](const std::string&) {
    localAddresses x;
    x.hostIP = "10.0.0." + std::to_string(++n % 250 + 1);
    x.lans.push_back({x.hostIP, 24, "255.255.255.0", "en0", ""});
    x.all = {x.hostIP};
    return x;
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&a, t] {
      for (int i = 0; i < 200; ++i) {
        auto own = t % 2 ? a.readAddresses() : a.addresses();
        ASSERT_FALSE(own->lans.empty() && own->hostIP != own->lans.front().IP);
        if (i % 50 == 0) a.tvAnsweredOn(own->hostIP);
      }
    });
  }
  for (auto& th : threads) th.join();
  auto last = a.readAddresses();
  EXPECT_EQ(a.addresses(), last);
}

}  // namespace
}  // namespace dorvel::testing
