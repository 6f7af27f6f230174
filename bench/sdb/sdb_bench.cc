// Benchmarks of the SDB client, run inside a private network namespace so
// that no packet leaves this process's own namespace:
//  - push: pushFileSync of a 2.4 MB package to the simulated TV on loopback,
//    against a plain TCP transfer of the same bytes to a sink on loopback.
//    Goal: less than 3x the raw transfer.
//  - push over a slow network: the real package at the TV daemon's 4096
//    bytes a packet through a proxy adding 0, 10, 50 and 100 ms per round
//    trip, against the floor of packets x round trip. Goal: at most 1.1x.
//  - sweep: scanSubnet over a /24 on a veth pair where nothing answers, so
//    every connect runs into its 420 ms timeout, against the bound
//    ceil(253/48) x 420 ms. Goals: at most 1.1x, CPU under 5% of wall time.
//  - search without any TV: the wizard's whole search on one network (scanSubnetChecked)
//    on the same silent /24: the SDB sweep and then the questions to the
//    TVs' info endpoints. Goal: within the SDB sweep's cap plus one more
//    sweep's cap (6 s + 6 s); its own bound is twice the sweep's.
//  - the same search on two and three silent /24 networks at once (they are
//    swept side by side: goal at most 1.5x one network's time) and on a
//    silent /22 (goal under 12 s; its bound is the sweep of 1021 addresses
//    plus the info questions to this computer's own /24).
// The push makes twenty wake-ups where the raw transfer makes a few, so on a
// machine crowded by other work it measures the scheduler as much as the
// protocol: `chrt -f 10 sdb_bench` shows the protocol's own cost.
#include <benchmark/benchmark.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <memory>
#include <thread>

#include "sdb/connection.h"
#include "sdb/discovery.h"
#include "sdb/limits.h"
#include "sdb/packet.h"
#include "sdb/sync.h"
#include "bench/sdb/delay_proxy.h"
#include "testing/tvsim/process.h"

namespace {

using namespace dorvel::sdb;
using namespace std::chrono_literals;

constexpr std::size_t packageSize = 2400000;
bool privateNetwork = false;

std::string realPackage() {
  std::ifstream in(std::string(DORVEL_SOURCE_DIR) + "/assets/DorvelSamsung.wgt", std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string package() {
  std::string p(packageSize, '\0');
  for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<char>((i * 2654435761u) >> 13);
  return p;
}

double cpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void BM_Push(benchmark::State& state) {
  static tvsim::process tv({"--discard", "--max-data", "262144"});
  const std::string pkg = package();
  for (auto _ : state) {
    state.PauseTiming();
    auto c = dialTV("127.0.0.1", 2s, tv.port());
    if (!c) {
      state.SkipWithError(c.error().c_str());
      break;
    }
    c->setDeadlineIn(60s);
    auto reply = handshake(*c);
    state.ResumeTiming();
    auto r = pushFileSync(*c, 10, "/opt/usr/home/owner/share/tmp/sdk_tools/tmp/DorvelSamsung.wgt",
                          pkg, 262144, {});
    if (!r) {
      state.SkipWithError(r.error().c_str());
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * packageSize));
}

// The real package at the TV daemon's 4096 bytes a packet, through a proxy
// that delays every byte by half of state.range(0) ms each way: each packet
// waits for its acknowledgement, so the floor is packets x round trip.
void BM_PushOverDelay(benchmark::State& state) {
  static tvsim::process tv({"--discard"});
  const std::string pkg = realPackage();
  if (pkg.empty()) {
    state.SkipWithError("assets/DorvelSamsung.wgt not readable");
    return;
  }
  const auto rtt = std::chrono::milliseconds(state.range(0));
  bench::delayProxy proxy(tv.port(), std::chrono::duration_cast<std::chrono::microseconds>(rtt) / 2);
  const std::string path = "/opt/usr/home/owner/share/tmp/sdk_tools/tmp/DorvelSamsung.wgt";
  const std::size_t streamSize = buildSyncStream(path, pkg, 0).size();
  const std::size_t packets = (streamSize + 4095) / 4096;
  for (auto _ : state) {
    state.PauseTiming();
    auto c = dialTV("127.0.0.1", 2s, proxy.port());
    if (!c) {
      state.SkipWithError(c.error().c_str());
      break;
    }
    c->setDeadlineIn(600s);
    auto reply = handshake(*c);
    if (!reply || reply->arg1 != 4096) {
      state.SkipWithError("the simulated TV does not announce 4096");
      break;
    }
    state.ResumeTiming();
    auto r = pushFileSync(*c, 10, path, pkg, reply->arg1, {});
    if (!r) {
      state.SkipWithError(r.error().c_str());
      break;
    }
  }
  const double floor = static_cast<double>(packets) * static_cast<double>(rtt.count()) / 1000.0;
  state.counters["packets"] = static_cast<double>(packets);
  state.counters["floor_s"] = floor;
}

// A loopback sink that reads until the sender shuts its side down, then
// answers one byte, so the sender's clock covers delivery.
class sink {
 public:
  sink() {
    lfd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(lfd_, reinterpret_cast<sockaddr*>(&a), len);
    listen(lfd_, 4);
    getsockname(lfd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      std::vector<char> buf(1 << 20);
      for (;;) {
        int fd = accept(lfd_, nullptr, nullptr);
        if (fd < 0) return;
        while (recv(fd, buf.data(), buf.size(), 0) > 0) {
        }
        send(fd, "k", 1, MSG_NOSIGNAL);
        close(fd);
      }
    });
    thread_.detach();
  }
  std::uint16_t port() const { return port_; }

 private:
  int lfd_;
  std::uint16_t port_;
  std::thread thread_;
};

void BM_RawTCP(benchmark::State& state) {
  static sink s;
  const std::string pkg = package();
  for (auto _ : state) {
    state.PauseTiming();
    auto c = dialTV("127.0.0.1", 2s, s.port());
    if (!c) {
      state.SkipWithError(c.error().c_str());
      break;
    }
    c->setDeadlineIn(60s);
    state.ResumeTiming();
    (void)c->writeAll(pkg);
    shutdown(c->fd(), SHUT_WR);
    char k;
    (void)c->readFull(&k, 1);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * packageSize));
}

void BM_Sweep(benchmark::State& state) {
  if (!privateNetwork) {
    state.SkipWithError("needs a private network namespace with the silent veth LAN (run as root)");
    return;
  }
  double cpu = 0, wall = 0;
  std::size_t found = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Forget failed neighbour lookups of the last round: each address
    // must again wait for an answer that never comes.
    if (system("ip neigh flush dev dsweep0 >/dev/null 2>&1") != 0) {
    }
    double c0 = cpuSeconds();
    auto t0 = std::chrono::steady_clock::now();
    state.ResumeTiming();
    found += scanSubnet("10.77.0.1").size();
    state.PauseTiming();
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    cpu += cpuSeconds() - c0;
    state.ResumeTiming();
  }
  const double bound = std::ceil(253.0 / 48.0) * 0.420;
  state.counters["ratio_to_bound"] = wall / static_cast<double>(state.iterations()) / bound;
  state.counters["cpu_percent"] = 100.0 * cpu / wall;
  state.counters["found"] = static_cast<double>(found);
}

void BM_SearchNoTV(benchmark::State& state) {
  if (!privateNetwork) {
    state.SkipWithError("needs a private network namespace with the silent veth LAN (run as root)");
    return;
  }
  double wall = 0, worst = 0;
  std::size_t answered = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (system("ip neigh flush dev dsweep0 >/dev/null 2>&1") != 0) {
    }
    auto t0 = std::chrono::steady_clock::now();
    state.ResumeTiming();
    auto out = scanSubnetChecked("10.77.0.1");
    state.PauseTiming();
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    wall += took;
    worst = std::max(worst, took);
    answered += out.tvs.size() + out.tvsWithoutSDB.size();
    state.ResumeTiming();
  }
  const sweepLimits limits;
  const double cap = 2 * std::chrono::duration<double>(limits.whole).count();
  const double bound = 2 * std::ceil(253.0 / 48.0) * 0.420;
  state.counters["worst_s"] = worst;
  state.counters["ratio_to_cap"] = worst / cap;
  state.counters["ratio_to_bound"] = wall / static_cast<double>(state.iterations()) / bound;
  state.counters["found"] = static_cast<double>(answered);
}

// The wizard's search (scanLANs) with nothing anywhere, on state.range(0)
// silent /24 networks at once, or on the silent /22 when it is 0.
void BM_SearchNoTVNetworks(benchmark::State& state) {
  if (!privateNetwork) {
    state.SkipWithError("needs a private network namespace with the silent veth LANs (run as root)");
    return;
  }
  std::vector<lanNetwork> nets;
  if (state.range(0) == 0) nets = {{"10.80.1.1", 22}};
  const char* hosts[] = {"10.77.0.1", "10.78.0.1", "10.79.0.1"};
  for (int i = 0; i < state.range(0); ++i) nets.push_back({hosts[i], 24});
  double wall = 0, worst = 0;
  std::size_t answered = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (system("ip neigh flush all >/dev/null 2>&1") != 0) {
    }
    auto t0 = std::chrono::steady_clock::now();
    state.ResumeTiming();
    auto out = scanLANs(nets);
    state.PauseTiming();
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    wall += took;
    worst = std::max(worst, took);
    answered += out.tvs.size() + out.tvsWithoutSDB.size();
    state.ResumeTiming();
  }
  const double waves = state.range(0) == 0 ? std::ceil(1021.0 / 48.0) + std::ceil(253.0 / 48.0)
                                            : 2 * std::ceil(253.0 / 48.0);
  state.counters["worst_s"] = worst;
  state.counters["mean_s"] = wall / static_cast<double>(state.iterations());
  state.counters["ratio_to_bound"] = wall / static_cast<double>(state.iterations()) / (waves * 0.420);
  state.counters["found"] = static_cast<double>(answered);
}

BENCHMARK(BM_Push)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PushOverDelay)->Arg(0)->Arg(10)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_RawTCP)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Sweep)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SearchNoTV)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SearchNoTVNetworks)->Arg(1)->Arg(2)->Arg(3)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Collects the real time per iteration of each benchmark for the ratios.
class ratioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      times[r.benchmark_name()] = r.GetAdjustedRealTime();
      for (const auto& [k, v] : r.counters) counters[r.benchmark_name() + " " + k] = v;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times, counters;
};

// Moves this process into a fresh network namespace holding loopback and a
// veth pair: dsweep0 carries 10.77.0.1/24, its peer has no address, so
// nothing on the /24 ever answers. Done before any thread exists.
bool enterPrivateNetwork() {
  if (unshare(CLONE_NEWNET) != 0) {
    fprintf(stderr, "sdb_bench: unshare(CLONE_NEWNET): %s\n", strerror(errno));
    return false;
  }
  const char* setup =
      "ip link set lo up && "
      "ip link add dsweep0 type veth peer name dsweep1 && "
      "ip addr add 10.77.0.1/24 dev dsweep0 && "
      "ip link set dsweep0 up && ip link set dsweep1 up && "
      // Two more silent /24 networks and a silent /22, for the search on
      // several networks and on a wide one.
      "ip link add dsweep2 type veth peer name dsweep3 && ip addr add 10.78.0.1/24 dev dsweep2 && "
      "ip link set dsweep2 up && ip link set dsweep3 up && "
      "ip link add dsweep4 type veth peer name dsweep5 && ip addr add 10.79.0.1/24 dev dsweep4 && "
      "ip link set dsweep4 up && ip link set dsweep5 up && "
      "ip link add dsweep6 type veth peer name dsweep7 && ip addr add 10.80.1.1/22 dev dsweep6 && "
      "ip link set dsweep6 up && ip link set dsweep7 up";
  if (system(setup) != 0) {
    fprintf(stderr, "sdb_bench: could not build the veth LAN\n");
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  privateNetwork = enterPrivateNetwork();
  if (!privateNetwork)
    fprintf(stderr, "sdb_bench: no private network namespace: the sweep is skipped, the push runs on this machine's loopback\n");
  benchmark::Initialize(&argc, argv);
  ratioReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  auto t = [&](const char* n) { return rep.times.count(n) ? rep.times[n] : 0.0; };
  const double push = t("BM_Push/min_time:2.000/real_time");
  const double raw = t("BM_RawTCP/min_time:2.000/real_time");
  if (push > 0 && raw > 0)
    printf("push / raw TCP ratio: %.2f (goal < 3): push %.2f ms, raw %.2f ms for %zu bytes\n",
           push / raw, push, raw, packageSize);
  if (rep.counters.count("BM_Sweep/iterations:3/real_time ratio_to_bound"))
    printf("sweep / bound ratio: %.3f (goal <= 1.1), CPU %.2f%% of wall time (goal < 5%%)\n",
           rep.counters["BM_Sweep/iterations:3/real_time ratio_to_bound"],
           rep.counters["BM_Sweep/iterations:3/real_time cpu_percent"]);
  if (rep.counters.count("BM_SearchNoTV/iterations:3/real_time worst_s"))
    printf("search without any TV on one network: worst %.3f s (goal < 14 s) against the cap 6 s + 6 s "
           "(ratio %.3f), %.3fx twice the sweep's bound\n",
           rep.counters["BM_SearchNoTV/iterations:3/real_time worst_s"],
           rep.counters["BM_SearchNoTV/iterations:3/real_time ratio_to_cap"],
           rep.counters["BM_SearchNoTV/iterations:3/real_time ratio_to_bound"]);
  {
    auto mean = [&](int arg) {
      const std::string k = "BM_SearchNoTVNetworks/" + std::to_string(arg) + "/iterations:3/real_time ";
      return std::make_pair(rep.counters[k + "mean_s"], rep.counters[k + "worst_s"]);
    };
    if (rep.counters.count("BM_SearchNoTVNetworks/1/iterations:3/real_time mean_s")) {
      const auto one = mean(1);
      for (int n : {1, 2, 3}) {
        const auto m = mean(n);
        printf("search without any TV on %d network%s side by side: mean %.3f s, worst %.3f s: %.3fx one network "
               "(goal <= 1.5x)\n", n, n == 1 ? "" : "s", m.first, m.second, m.first / one.first);
      }
      const auto w = mean(0);
      printf("search without any TV on a /22: mean %.3f s, worst %.3f s (goal < 12 s), bound %.2f s\n", w.first,
             w.second, (std::ceil(1021.0 / 48.0) + std::ceil(253.0 / 48.0)) * 0.420);
    }
  }
  for (int rtt : {0, 10, 50, 100}) {
    const std::string name = "BM_PushOverDelay/" + std::to_string(rtt) + "/iterations:1/real_time";
    if (!rep.times.count(name)) continue;
    const double took = rep.times[name] / 1000.0;
    const double floor = rep.counters[name + " floor_s"];
    if (floor > 0)
      printf("push at 4096 bytes, %3d ms round trip: %.2f s against the floor %.0f x %d ms = %.2f s: %.3fx (goal <= 1.1)\n",
             rtt, took, rep.counters[name + " packets"], rtt, floor, took / floor);
    else
      printf("push at 4096 bytes, no delay: %.3f s for %.0f packets\n", took, rep.counters[name + " packets"]);
  }
  benchmark::Shutdown();
  return 0;
}
