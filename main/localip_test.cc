#include "main/localip.h"

#include <fcntl.h>
#include <net/if.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <vector>

namespace dorvel {
namespace {

TEST(LocalIPv4, PrivateRangeClassification) {
  struct {
    std::array<unsigned char, 4> ip;
    const char* want;  // nullptr: not private
  } cases[] = {
      {{10, 0, 0, 1}, "10.0.0.1"},          {{10, 255, 255, 255}, "10.255.255.255"},
      {{172, 16, 0, 1}, "172.16.0.1"},      {{172, 31, 255, 254}, "172.31.255.254"},
      {{172, 15, 0, 1}, nullptr},           {{172, 32, 0, 1}, nullptr},
      {{192, 168, 1, 5}, "192.168.1.5"},    {{192, 169, 1, 5}, nullptr},
      {{169, 254, 3, 4}, nullptr},          // link-local
      {{100, 64, 0, 1}, nullptr},           // shared address space
      {{127, 0, 0, 1}, nullptr},            {{8, 8, 8, 8}, nullptr},
      {{11, 0, 0, 1}, nullptr},             {{0, 0, 0, 0}, nullptr},
  };
  for (const auto& c : cases) {
    auto got = privateIPv4(c.ip.data(), 4);
    EXPECT_EQ(got.value_or("-"), c.want ? c.want : "-") << int(c.ip[0]) << "." << int(c.ip[1]);
    // The same address in its IPv4-mapped IPv6 form.
    unsigned char mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    std::copy(c.ip.begin(), c.ip.end(), mapped + 12);
    EXPECT_EQ(privateIPv4(mapped, 16).value_or("-"), c.want ? c.want : "-");
  }
  // IPv6 addresses never qualify, not even ones that end in private bytes.
  unsigned char v6[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 192, 168, 1, 5};
  EXPECT_FALSE(privateIPv4(v6, 16));
  unsigned char compat[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 192, 168, 1, 5};
  EXPECT_FALSE(privateIPv4(compat, 16));
  unsigned char odd[5] = {192, 168, 1, 5, 0};
  EXPECT_FALSE(privateIPv4(odd, 5));
}

// The rules that pick the shown address and the networks searched, from
// what the system lists: the same on every system.
TEST(LocalAddresses, CarrierAndVirtualBridgesDecideTheShownAddress) {
  constexpr unsigned lan = IFF_UP | IFF_RUNNING | IFF_BROADCAST;
  constexpr unsigned noCarrier = IFF_UP | IFF_BROADCAST;
  constexpr unsigned tunnel = IFF_UP | IFF_RUNNING | IFF_POINTOPOINT;
  const interfaceAddress docker{"docker0", noCarrier, "172.17.0.1", 16, ""};
  const interfaceAddress wifi{"en0", lan, "192.168.1.23", 24, ""};
  const interfaceAddress ethernet{"en1", lan, "10.0.5.7", 22, ""};
  const interfaceAddress vm{"bridge100", lan, "192.168.64.1", 24, ""};
  const interfaceAddress vbox{"vboxnet0", lan, "192.168.56.1", 24, ""};
  const interfaceAddress vpn{"utun3", tunnel, "10.8.0.2", 32, ""};
  const struct {
    const char* what;
    std::vector<interfaceAddress> listed;
    const char* route;
    const char* preferred;
    const char* shown;
    const char* searched;
  } cases[] = {
      {"a container bridge without carrier listed first, a VPN on the default route",
       {docker, wifi, vpn}, "10.8.0.2", "", "192.168.1.23", "192.168.1.23/24"},
      {"the bridge alone", {docker}, "", "", "", ""},
      {"the route through the bridge is not taken", {docker, wifi}, "172.17.0.1", "", "192.168.1.23", "192.168.1.23/24"},
      {"virtual-machine bridges with carrier come after the real ones",
       {vm, vbox, wifi, ethernet}, "", "", "192.168.1.23", "192.168.1.23/24 10.0.5.7/22 192.168.64.1/24 192.168.56.1/24"},
      {"the route names a real network", {vm, wifi, ethernet}, "10.0.5.7", "", "10.0.5.7",
       "10.0.5.7/22 192.168.1.23/24 192.168.64.1/24"},
      {"the route names a virtual bridge", {vm, wifi}, "192.168.64.1", "", "192.168.1.23", "192.168.1.23/24 192.168.64.1/24"},
      {"only a virtual bridge runs", {docker, vm}, "", "", "192.168.64.1", "192.168.64.1/24"},
      {"a TV answered on the second network before", {wifi, ethernet}, "192.168.1.23", "10.0.6.200", "10.0.5.7",
       "10.0.5.7/22 192.168.1.23/24"},
      {"the earlier TV's network is gone", {wifi, ethernet}, "192.168.1.23", "192.168.9.9", "192.168.1.23",
       "192.168.1.23/24 10.0.5.7/22"},
      {"an address that no interface lists, as the route names it", {wifi}, "192.168.200.5", "", "192.168.200.5",
       "192.168.1.23/24"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = chooseAddresses(c.listed, c.route, c.preferred);
    EXPECT_EQ(got.hostIP, c.shown);
    std::string searched;
    for (const localAddress& l : got.lans) searched += (searched.empty() ? "" : " ") + l.IP + "/" + std::to_string(l.prefix);
    EXPECT_EQ(searched, c.searched);
    // Every listed address still counts as this computer's.
    EXPECT_EQ(got.all.size(), c.listed.size());
  }
  auto masked = chooseAddresses({ethernet}, "", "");
  ASSERT_EQ(masked.lans.size(), 1u);
  EXPECT_EQ(masked.lans[0].netmask, "255.255.252.0");
  EXPECT_EQ(masked.lans[0].interface, "en1");
}

TEST(LocalAddresses, UsualNamesOfContainerAndVirtualMachineBridges) {
  for (const char* name : {"docker0", "docker_gwbridge", "br-1a2b3c4d5e6f", "virbr0", "vboxnet0", "vmnet8",
                           "bridge100", "bridge101", "bridge1000"})
    EXPECT_TRUE(virtualBridgeName(name)) << name;
  for (const char* name : {"en0", "eth0", "wlan0", "enp3s0", "bridge0", "bridge99", "bridge", "br0", "utun3", "wlp2s0"})
    EXPECT_FALSE(virtualBridgeName(name)) << name;
}

#if defined(__linux__)

// A network namespace of this test's own with a veth pair inside it (both
// ends in the namespace, nothing reaches this machine's network).
class netns {
 public:
  explicit netns(const std::string& name) : name_(name) {
    run("ip netns del " + name_ + " 2>/dev/null");
    ok_ = run("ip netns add " + name_) && run("ip -n " + name_ + " link set lo up") &&
          run("ip -n " + name_ + " link add dv0 type veth peer name dv1") &&
          run("ip -n " + name_ + " link set dv0 up") && run("ip -n " + name_ + " link set dv1 up");
  }
  ~netns() { run("ip netns del " + name_ + " 2>/dev/null"); }
  bool ok() const { return ok_; }
  bool ip(const std::string& args) { return run("ip -n " + name_ + " " + args); }

  // localIPv4() as seen from inside the namespace (a child process enters it).
  std::string localIPv4Inside() {
    return inside([] { return localIPv4(); });
  }
  // localIPv4s() likewise, joined by spaces.
  std::string localIPv4sInside() {
    return inside([] {
      std::string all;
      for (const std::string& ip : localIPv4s()) all += (all.empty() ? "" : " ") + ip;
      return all;
    });
  }
  // allIPv4s() likewise, sorted and joined by spaces.
  std::string allIPv4sInside() {
    return inside([] {
      auto ips = allIPv4s();
      std::ranges::sort(ips);
      std::string all;
      for (const std::string& ip : ips) all += (all.empty() ? "" : " ") + ip;
      return all;
    });
  }

  template <class F>
  std::string inside(F fn) {
    int pipefd[2];
    if (::pipe(pipefd) != 0) return "pipe failed";
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(pipefd[0]);
      int fd = ::open(("/var/run/netns/" + name_).c_str(), O_RDONLY);
      if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) ::_exit(2);
      std::string ip = fn();
      [[maybe_unused]] auto n = ::write(pipefd[1], ip.data(), ip.size());
      ::_exit(0);
    }
    ::close(pipefd[1]);
    std::string out;
    char buf[64];
    ssize_t n;
    while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    ::close(pipefd[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
    return out;
  }

 private:
  static bool run(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }
  std::string name_;
  bool ok_ = false;
};

std::string nsName() { return "dorvel-lip-" + std::to_string(::getpid()); }

TEST(LocalIPv4, InterfaceWalkFindsThePrivateAddressWithoutARoute) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
  netns ns(nsName());
  ASSERT_TRUE(ns.ok());
  EXPECT_EQ(ns.localIPv4Inside(), "");  // only loopback and address-less links
  ASSERT_TRUE(ns.ip("addr add 169.254.9.9/16 dev dv1"));
  ASSERT_TRUE(ns.ip("addr add 192.168.77.2/24 dev dv0"));
  // No route to the probe target: the walk alone finds the address.
  EXPECT_EQ(ns.localIPv4Inside(), "192.168.77.2");
  // A down interface does not count.
  ASSERT_TRUE(ns.ip("link set dv0 down"));
  EXPECT_EQ(ns.localIPv4Inside(), "");
}

TEST(LocalIPv4, NonPrivateRouteFallsBackToTheWalk) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
  netns ns(nsName());
  ASSERT_TRUE(ns.ok());
  ASSERT_TRUE(ns.ip("addr add 192.168.77.2/24 dev dv0"));
  ASSERT_TRUE(ns.ip("addr add 100.64.3.3/10 dev dv1"));
  // Like a VPN: the default route leaves with a non-private source address.
  ASSERT_TRUE(ns.ip("route add default dev dv1 src 100.64.3.3"));
  EXPECT_EQ(ns.localIPv4Inside(), "192.168.77.2");
  // With the route on a private source address, the probe answers (the
  // walk would have named the link's first address instead).
  ASSERT_TRUE(ns.ip("addr add 10.9.9.9/8 dev dv0"));
  ASSERT_TRUE(ns.ip("route replace default dev dv0 src 10.9.9.9"));
  EXPECT_EQ(ns.localIPv4Inside(), "10.9.9.9");
}

TEST(LocalIPv4, ATunnelThatOwnsTheDefaultRouteIsNeverTheLANAddress) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
  const struct {
    const char* what;
    std::vector<std::string> setup;
    const char* want;
    const char* all;
    const char* every;  // allIPv4s(), sorted: the tunnel's and public ones too
  } cases[] = {
      {"full-tunnel VPN, the TV's network on Ethernet",
       {"addr add 192.168.78.10/24 dev dv0", "tuntap add dev tun0 mode tun", "link set tun0 up",
        "addr add 10.20.0.5 peer 10.20.0.1 dev tun0", "route add default dev tun0 src 10.20.0.5"},
       "192.168.78.10", "192.168.78.10", "10.20.0.5 192.168.78.10"},
      {"only the tunnel has an address",
       {"tuntap add dev tun0 mode tun", "link set tun0 up", "addr add 10.20.0.5 peer 10.20.0.1 dev tun0",
        "route add default dev tun0 src 10.20.0.5"},
       "", "", "10.20.0.5"},
      {"two networks: the default route's first, both searched",
       {"addr add 10.20.0.5/24 dev dv1", "addr add 192.168.78.10/24 dev dv0",
        "route add default via 10.20.0.1 dev dv1 src 10.20.0.5"},
       "10.20.0.5", "10.20.0.5 192.168.78.10", "10.20.0.5 192.168.78.10"},
      // dv1 comes before dv0 in the system's order.
      {"two networks and a VPN: the first network in the system's order",
       {"addr add 10.20.0.5/24 dev dv1", "addr add 192.168.78.10/24 dev dv0", "tuntap add dev tun0 mode tun",
        "link set tun0 up", "addr add 10.8.0.2 peer 10.8.0.1 dev tun0", "route add default dev tun0 src 10.8.0.2"},
       "10.20.0.5", "10.20.0.5 192.168.78.10", "10.20.0.5 10.8.0.2 192.168.78.10"},
      {"a public address and a down interface",
       {"addr add 192.168.78.10/24 dev dv0", "addr add 100.64.3.4/10 dev dv1", "link add dx0 type veth peer name dx1",
        "addr add 192.168.99.1/24 dev dx0"},
       "192.168.78.10", "192.168.78.10", "100.64.3.4 192.168.78.10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    netns ns(nsName());
    ASSERT_TRUE(ns.ok());
    for (const std::string& step : c.setup) ASSERT_TRUE(ns.ip(step)) << step;
    EXPECT_EQ(ns.localIPv4Inside(), c.want);
    EXPECT_EQ(ns.localIPv4sInside(), c.all);
    EXPECT_EQ(ns.allIPv4sInside(), c.every);
  }
}

// The shown address and the networks searched, read from the system inside
// a namespace built like a computer with a container bridge, a VPN and
// virtual interfaces.
TEST(LocalIPv4, ContainerBridgesAndVPNsInANamespace) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
  const struct {
    const char* what;
    std::vector<std::string> setup;
    const char* shown;
    const char* searched;  // address/prefix@tunnel
  } cases[] = {
      {"a container bridge up without carrier, listed first, and a VPN owning the default route",
       // Its one port is down, as when every container has stopped.
       {"link add docker0 type bridge", "link add dxa type veth peer name dxb", "link set dxa master docker0",
        "link set docker0 up", "addr add 172.17.0.1/16 dev docker0",
        "addr add 192.168.78.10/23 dev dv0", "tuntap add dev tun0 mode tun", "link set tun0 up",
        "addr add 10.20.0.5 peer 10.20.0.1 dev tun0", "route add default dev tun0 src 10.20.0.5"},
       "192.168.78.10", "192.168.78.10/23"},
      {"running bridges named like a container's or a virtual machine's come after the real network",
       {"link add br-0123abcd type bridge", "link set br-0123abcd up", "addr add 172.18.0.1/16 dev br-0123abcd",
        "link add virbr0 type bridge", "link set virbr0 up", "addr add 192.168.122.1/24 dev virbr0",
        "addr add 192.168.78.10/24 dev dv0"},
       "192.168.78.10", "192.168.78.10/24 172.18.0.1/16 192.168.122.1/24"},
      {"a VPN that takes the home network into its tunnel",
       {"addr add 192.168.78.10/24 dev dv0", "tuntap add dev tun0 mode tun", "link set tun0 up",
        "addr add 10.20.0.5 peer 10.20.0.1 dev tun0", "route add 192.168.78.0/25 dev tun0 src 10.20.0.5",
        "route add 192.168.78.128/25 dev tun0 src 10.20.0.5"},
       "192.168.78.10", "192.168.78.10/24@tun0"},
      {"an interface without carrier never gives the address",
       {"link add dx0 type veth peer name dx1", "link set dx0 up", "addr add 192.168.99.1/24 dev dx0"}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    netns ns(nsName());
    ASSERT_TRUE(ns.ok());
    for (const std::string& step : c.setup) ASSERT_TRUE(ns.ip(step)) << step;
    EXPECT_EQ(ns.inside([] { return readLocalAddresses().hostIP; }), c.shown);
    EXPECT_EQ(ns.inside([] {
      std::string all;
      for (const localAddress& l : readLocalAddresses().lans)
        all += (all.empty() ? "" : " ") + l.IP + "/" + std::to_string(l.prefix) + (l.tunnel.empty() ? "" : "@" + l.tunnel);
      return all;
    }),
              c.searched);
  }
}

// A typed address on a network the VPN takes is named as such; one on the
// LAN itself is not.
TEST(LocalIPv4, TheTunnelTowardsATypedAddress) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
  netns ns(nsName());
  ASSERT_TRUE(ns.ok());
  for (const char* step : {"addr add 192.168.78.10/24 dev dv0", "tuntap add dev tun0 mode tun", "link set tun0 up",
                           "addr add 10.20.0.5 peer 10.20.0.1 dev tun0", "route add 192.168.79.0/24 dev tun0 src 10.20.0.5"})
    ASSERT_TRUE(ns.ip(step)) << step;
  EXPECT_EQ(ns.inside([] { return tunnelTowards("192.168.79.20"); }), "tun0");
  EXPECT_EQ(ns.inside([] { return tunnelTowards("192.168.78.20"); }), "");
  EXPECT_EQ(ns.inside([] { return tunnelTowards("not an address"); }), "");
}

#endif

}  // namespace
}  // namespace dorvel
