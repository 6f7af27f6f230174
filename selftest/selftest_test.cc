// Runs the real program's self-test command line as a subprocess.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace dorvel::selftest {
namespace {

namespace fs = std::filesystem;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}
// The programs of the same build: this test runs from <build>/selftest.
std::string buildDir() { return fs::canonical("/proc/self/exe").parent_path().parent_path().string(); }
std::string program() { return buildDir() + "/main/dorvel-tv-kurulum"; }
std::string tvsim() { return buildDir() + "/testing/tvsim/tvsim"; }
std::string pki(const std::string& name) { return env("DORVEL_SOURCE_DIR") + "/testing/pki/" + name; }

struct outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs argv (argv[0] a path) with stdout and stderr captured.
outcome run(const std::vector<std::string>& argv) {
  int outPipe[2], errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(outPipe[1]);
  close(errPipe[1]);
  outcome o;
  if (rc != 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    o.err = "spawn failed";
    return o;
  }
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&o.out, &o.err};
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int st = 0;
  waitpid(pid, &st, 0);
  o.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return o;
}

outcome selftest(std::vector<std::string> args) {
  args.insert(args.begin(), program());
  return run(args);
}

// A helper program started in the background, ended by its process id.
struct background {
  pid_t pid = -1;
  std::string firstLine;

  // Starts argv and waits (at most 10 s) for its first output line.
  explicit background(const std::vector<std::string>& argv) {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, p[1], 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(p[1]);
    pollfd pfd{p[0], POLLIN, 0};
    char c;
    while (pid > 0 && poll(&pfd, 1, 10000) > 0 && read(p[0], &c, 1) == 1 && c != '\n') firstLine += c;
    close(p[0]);
  }
  ~background() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int st;
    waitpid(pid, &st, 0);
  }
};

int sh(const std::string& cmd) { return std::system(cmd.c_str()); }

class SelftestTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(program())) << program();
    char tmpl[] = "/tmp/selftest-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // Keeps any log file the program might open inside the test's folder.
    setenv("TMPDIR", dir_.c_str(), 1);
    ::umask(022);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  std::string read(const std::string& name) const {
    std::ifstream f(path(name), std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  // A DER PKCS#8 key file made by openssl from `genpkeyArgs`.
  std::string key(const std::string& name, const std::string& genpkeyArgs) {
    EXPECT_EQ(sh("openssl genpkey " + genpkeyArgs + " 2>/dev/null | openssl pkcs8 -topk8 -nocrypt -outform DER -out " +
                 path(name)),
              0);
    return path(name);
  }
  std::string rsaKey() {
    if (!fs::exists(path("rsa.der"))) key("rsa.der", "-algorithm RSA -pkeyopt rsa_keygen_bits:2048");
    return path("rsa.der");
  }

  std::string dir_;
};

struct fixedCase {
  std::vector<std::string> args;
  int status;
  std::string out;
  std::string err;
};

TEST_F(SelftestTest, DispatchAndAuthTable) {
  const fixedCase cases[] = {
      {{"-selftest"}, 1, "", "error: unknown selftest -selftest\n"},
      {{"-selftest-CSR"}, 1, "", "error: unknown selftest -selftest-CSR\n"},
      {{"-selftestx", "a"}, 1, "", "error: unknown selftest -selftestx\n"},
      {{"-selftest-auth", "/signin/callback?access_token=T&userId=U&inputEmailID=a%40b.tr"},
       0, "{\"AccessToken\":\"T\",\"UserID\":\"U\",\"Email\":\"a@b.tr\"}\n", ""},
      {{"-selftest-auth", "/signin/callback&access_token=T&user_id=U"},
       0, "{\"AccessToken\":\"T\",\"UserID\":\"U\",\"Email\":\"\"}\n", ""},
      {{"-selftest-auth", R"({"access_token":"T","userId":1000000,"email":"e@x"})"},
       0, "{\"AccessToken\":\"T\",\"UserID\":\"1e+06\",\"Email\":\"e@x\"}\n", ""},
      {{"-selftest-auth", "access_token=a%2Bb&userId=U&x=100%"},
       0, "{\"AccessToken\":\"a%2Bb\",\"UserID\":\"U\",\"Email\":\"\"}\n", ""},
      {{"-selftest-auth", "access_token=%3Cb%3E%26&userId=U"},
       0, "{\"AccessToken\":\"\\u003cb\\u003e\",\"UserID\":\"U\",\"Email\":\"\"}\n", ""},
      {{"-selftest-auth", R"({"access_token":"q\"<&>","userId":"U"})"},
       0, "{\"AccessToken\":\"q\\\"\\u003c\\u0026\\u003e\",\"UserID\":\"U\",\"Email\":\"\"}\n", ""},
      {{"-selftest-auth", "/favicon.ico"}, 0, "null\n", ""},
      {{"-selftest-auth", ""}, 0, "null\n", ""},
      {{"-selftest-auth", "access_token=T", "ignored extra"}, 0, "null\n", ""},
  };
  for (const auto& c : cases) {
    auto got = selftest(c.args);
    std::string label = c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
    EXPECT_EQ(got.status, c.status) << label;
    EXPECT_EQ(got.out, c.out) << label;
    EXPECT_EQ(got.err, c.err) << label;
  }
  EXPECT_FALSE(fs::exists(path("dorvel-tv-kurulum.log"))) << "the self-test writes no log";
}

TEST_F(SelftestTest, MissingArgumentsGiveAnErrorLine) {
  std::string k = rsaKey();
  const std::vector<std::string> cases[] = {
      {"-selftest-auth"},
      {"-selftest-csr"},
      {"-selftest-csr", k},
      {"-selftest-csr", k, "a@b.tr"},
      {"-selftest-resign"},
      {"-selftest-resign", k},
      {"-selftest-resign", k, pki("distributor.crt")},
      {"-selftest-install"},
      {"-selftest-install", "127.0.0.1"},
  };
  for (const auto& args : cases) {
    auto got = selftest(args);
    std::string label = args[0] + " with " + std::to_string(args.size() - 1) + " arguments";
    EXPECT_EQ(got.status, 1) << label;
    EXPECT_EQ(got.out, "") << label;
    EXPECT_TRUE(got.err.starts_with("error: missing argument ")) << label << ": " << got.err;
    EXPECT_EQ(std::count(got.err.begin(), got.err.end(), '\n'), 1) << label;
  }
}

TEST_F(SelftestTest, CsrIsAcceptedByOpenssl) {
  auto got = selftest({"-selftest-csr", rsaKey(), "ayse.yilmaz@example.com", "1.0#ABCDEFGHIJKLM"});
  ASSERT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(got.err, "");
  EXPECT_TRUE(got.out.starts_with("-----BEGIN CERTIFICATE REQUEST-----\n")) << got.out;
  EXPECT_TRUE(got.out.ends_with("-----END CERTIFICATE REQUEST-----\n")) << got.out;
  std::ofstream(path("req.csr")) << got.out;
  EXPECT_EQ(sh("openssl req -verify -noout -in " + path("req.csr") + " 2>/dev/null"), 0);
  EXPECT_EQ(sh("openssl req -noout -text -in " + path("req.csr") +
               " | grep -q 'URI:URN:tizen:deviceid=1.0#ABCDEFGHIJKLM'"),
            0);
  // The same key and input give the same text.
  EXPECT_EQ(selftest({"-selftest-csr", rsaKey(), "ayse.yilmaz@example.com", "1.0#ABCDEFGHIJKLM"}).out, got.out);
}

TEST_F(SelftestTest, CsrAndResignFailures) {
  std::string rsa = rsaKey();
  std::string ec = key("ec.der", "-algorithm EC -pkeyopt ec_paramgen_curve:P-256");
  std::string ed = key("ed.der", "-algorithm ED25519");
  ASSERT_EQ(sh("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + path("rsa.pem") + " 2>/dev/null"), 0);
  struct {
    std::vector<std::string> args;
    std::string errPrefix;
  } cases[] = {
      {{"-selftest-csr", rsa, "a@b.tr", ""}, "error: TV DUID boş olamaz"},
      {{"-selftest-csr", ec, "a@b.tr", "D"}, "error: not an RSA key\n"},
      {{"-selftest-csr", ed, "a@b.tr", "D"}, "error: not an RSA key\n"},
      {{"-selftest-csr", path("rsa.pem"), "a@b.tr", "D"}, "error: PKCS#8: "},
      {{"-selftest-csr", path("none.der"), "a@b.tr", "D"},
       "error: open " + path("none.der") + ": No such file or directory\n"},
      // Not RSA: fails before the certificate file (missing here) is read.
      {{"-selftest-resign", ec, path("missing.crt"), path("out.wgt")}, "error: not an RSA key\n"},
      {{"-selftest-resign", rsa, path("missing.crt"), path("out.wgt")},
       "error: open " + path("missing.crt") + ": No such file or directory\n"},
      {{"-selftest-resign", rsa, pki("distributor.crt"), path("no/such/dir/out.wgt")},
       "error: open " + path("no/such/dir/out.wgt") + ": No such file or directory\n"},
  };
  for (const auto& c : cases) {
    auto got = selftest(c.args);
    EXPECT_EQ(got.status, 1) << c.args[1];
    EXPECT_EQ(got.out, "");
    EXPECT_TRUE(got.err.starts_with(c.errPrefix)) << got.err;
    EXPECT_TRUE(got.err.ends_with("\n"));
    EXPECT_EQ(std::count(got.err.begin(), got.err.end(), '\n'), 1) << got.err;
  }
  EXPECT_FALSE(fs::exists(path("out.wgt")));
}

// xmlsec1 checks the distributor signature of a package, with the test VD
// root trusted, at this moment: the certificates checked are either the
// test PKI's (valid until 2099) or issued by issue-distributor.sh during the
// test, valid from the moment of issue, so any fixed moment would fall
// outside the latter on some day.
int verifyDistributorSignature(const std::string& wgt, const std::string& work) {
  return sh("rm -rf " + work + " && mkdir -p " + work + " && cd " + work + " && unzip -q " + wgt +
            " && xmlsec1 --verify --trusted-pem " + pki("vd-root.crt") + " signature1.xml >/dev/null 2>&1");
}

TEST_F(SelftestTest, ResignedPackageVerifies) {
  // With the stand-in distributor key and certificate.
  ASSERT_EQ(sh("openssl pkcs8 -topk8 -nocrypt -in " + pki("distributor.key") + " -outform DER -out " +
               path("dist.der")),
            0);
  std::ofstream(path("out.wgt")) << "old content that must go";
  auto got = selftest({"-selftest-resign", path("dist.der"), pki("distributor.crt"), path("out.wgt")});
  ASSERT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(fs::status(path("out.wgt")).permissions(), fs::perms(0644)) << "kept from the emptied file";
  EXPECT_EQ(verifyDistributorSignature(path("out.wgt"), path("x1")), 0);

  // The pipeline's road: a request for a TV, a certificate issued for it,
  // then the package re-signed with the request's key.
  auto csr = selftest({"-selftest-csr", rsaKey(), "ayse.yilmaz@example.com", "1.0#SELFTESTTV01"});
  ASSERT_EQ(csr.status, 0) << csr.err;
  std::ofstream(path("tv.csr")) << csr.out;
  ASSERT_EQ(sh("bash " + pki("issue-distributor.sh") + " " + path("tv.csr") + " " + path("tv.crt")), 0);
  got = selftest({"-selftest-resign", rsaKey(), path("tv.crt"), path("tv.wgt")});
  ASSERT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(verifyDistributorSignature(path("tv.wgt"), path("x2")), 0);
  EXPECT_EQ(sh("cd " + path("x2") + " && grep -q \"$(sed -n 2p " + path("tv.crt") + ")\" signature1.xml"), 0);

  // A key that does not belong to the certificate gives a signature that
  // does not verify.
  key("other.der", "-algorithm RSA -pkeyopt rsa_keygen_bits:2048");
  got = selftest({"-selftest-resign", path("other.der"), path("tv.crt"), path("bad.wgt")});
  ASSERT_EQ(got.status, 0) << got.err;  // the key is not checked against the certificate
  EXPECT_NE(verifyDistributorSignature(path("bad.wgt"), path("x3")), 0);
}

// A network namespace of the test's own, removed at the end. Commands run
// inside it see only its own interfaces.
struct netns {
  std::string name;
  bool ok = false;
  explicit netns(std::string n) : name(std::move(n)) {
    ok = sh("ip netns add " + name + " 2>/dev/null") == 0 && sh("ip -n " + name + " link set lo up") == 0;
  }
  ~netns() {
    if (ok) sh("ip netns pids " + name + " 2>/dev/null | xargs -r kill 2>/dev/null; ip netns del " + name);
  }
  std::vector<std::string> exec(std::vector<std::string> argv) const {
    argv.insert(argv.begin(), {"/usr/sbin/ip", "netns", "exec", name});
    return argv;
  }
};

std::string nsName(const char* tag) { return "dorvel-st-" + std::to_string(getpid()) + "-" + tag; }

TEST_F(SelftestTest, ScanInsideIsolatedNamespaces) {
  // Only loopback: no private address, so nothing is swept at all.
  netns lonely(nsName("lo"));
  if (!lonely.ok) GTEST_SKIP() << "network namespaces are not available (needs root)";
  auto got = run(lonely.exec({program(), "-selftest-scan"}));
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(got.out, "host  -> null\n");
  EXPECT_EQ(got.err, "");

  // A private /24 on a veth whose only other end is a second namespace of
  // this test where nothing listens.
  netns home(nsName("pc")), peer(nsName("peer"));
  ASSERT_TRUE(home.ok && peer.ok);
  ASSERT_EQ(sh("ip link add dst0 netns " + home.name + " type veth peer name dst1 netns " + peer.name), 0);
  ASSERT_EQ(sh("ip -n " + home.name + " addr add 192.168.77.2/24 dev dst0 && ip -n " + home.name +
               " link set dst0 up && ip -n " + peer.name + " addr add 192.168.77.1/24 dev dst1 && ip -n " +
               peer.name + " link set dst1 up"),
            0);
  got = run(home.exec({program(), "-selftest-scan"}));
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(got.out, "host 192.168.77.2 -> null\n");
  EXPECT_EQ(got.err, "");

  // A simulated TV on the other end is found with its DUID.
  background sim(peer.exec({tvsim(), "--listen", "192.168.77.1:26101", "--duid", "1.0#SCANTV000001"}));
  ASSERT_TRUE(sim.firstLine.starts_with("listening")) << sim.firstLine;
  got = run(home.exec({program(), "-selftest-scan"}));
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_TRUE(got.out.starts_with("host 192.168.77.2 -> [{\"ip\":\"192.168.77.1\",\"banner\":\"")) << got.out;
  EXPECT_TRUE(got.out.ends_with("\"duid\":\"1.0#SCANTV000001\"}]\n")) << got.out;
  EXPECT_EQ(got.err, "");
}

TEST_F(SelftestTest, ScanPrintsEveryNetworkTheWizardSearchesInItsOrder) {
  // This computer on two networks: 192.168.77.2/24 (listed first, so shown
  // first: the namespace has no default route) and 10.44.0.2/23, whose TV
  // sits in the other half of the /23.
  netns home(nsName("two")), first(nsName("first")), second(nsName("second"));
  if (!home.ok) GTEST_SKIP() << "network namespaces are not available (needs root)";
  ASSERT_TRUE(first.ok && second.ok);
  ASSERT_EQ(sh("ip link add dsa0 netns " + home.name + " type veth peer name dsa1 netns " + first.name +
               " && ip link add dsb0 netns " + home.name + " type veth peer name dsb1 netns " + second.name), 0);
  ASSERT_EQ(sh("ip -n " + home.name + " addr add 192.168.77.2/24 dev dsa0 && ip -n " + home.name +
               " link set dsa0 up && ip -n " + home.name + " addr add 10.44.0.2/23 dev dsb0 && ip -n " + home.name +
               " link set dsb0 up && ip -n " + first.name + " addr add 192.168.77.1/24 dev dsa1 && ip -n " +
               first.name + " link set dsa1 up && ip -n " + second.name + " addr add 10.44.1.9/23 dev dsb1 && ip -n " +
               second.name + " link set dsb1 up"),
            0);
  auto got = run(home.exec({program(), "-selftest-scan"}));
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(got.out, "host 192.168.77.2 -> null\nhost 10.44.0.2 -> null\n");
  EXPECT_EQ(got.err, "");

  background sim(second.exec({tvsim(), "--listen", "10.44.1.9:26101", "--duid", "1.0#SCANTV000002"}));
  ASSERT_TRUE(sim.firstLine.starts_with("listening")) << sim.firstLine;
  got = run(home.exec({program(), "-selftest-scan"}));
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_TRUE(got.out.starts_with("host 192.168.77.2 -> null\nhost 10.44.0.2 -> [{\"ip\":\"10.44.1.9\",\"banner\":\""))
      << got.out;
  EXPECT_TRUE(got.out.ends_with("\"duid\":\"1.0#SCANTV000002\"}]\n")) << got.out;
  EXPECT_EQ(got.err, "");
}

TEST_F(SelftestTest, InstallAgainstNothingPrintsTheLogHeadingThenTheError) {
  netns lonely(nsName("inst"));
  if (!lonely.ok) GTEST_SKIP() << "network namespaces are not available (needs root)";
  // The smallest ZIP archive with one entry: a package as far as the
  // self-test can tell.
  std::ofstream(path("pkg.wgt"), std::ios::binary)
      << std::string("PK\x03\x04", 4) << std::string(26, '\0') << std::string("PK\x05\x06", 4)
      << std::string(18, '\0');
  auto got = run(lonely.exec({program(), "-selftest-install", "127.0.0.1", path("pkg.wgt")}));
  EXPECT_EQ(got.status, 1);
  EXPECT_TRUE(got.out.ends_with("---- install log ----\n\n")) << got.out;
  EXPECT_TRUE(got.err.starts_with("error: dial tcp 127.0.0.1:26101: ")) << got.err;
  EXPECT_EQ(std::count(got.err.begin(), got.err.end(), '\n'), 1) << got.err;

  // Any other file, and an empty one, never reach a TV.
  std::ofstream(path("text.wgt")) << "package bytes";
  std::ofstream(path("empty.wgt")).flush();
  for (const auto& [file, message] : {std::pair{"text.wgt", "Kurulacak dosya bir uygulama paketi (ZIP arşivi) değil; TV'ye gönderilmedi."},
                                      std::pair{"empty.wgt", "Kurulacak paket boş; TV'ye gönderilmedi."}}) {
    got = selftest({"-selftest-install", "127.0.0.1", path(file)});
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.err, std::string("error: ") + message + "\n");
  }

  got = selftest({"-selftest-install", "127.0.0.1", path("none.wgt")});
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(got.err, "error: open " + path("none.wgt") + ": No such file or directory\n");
}

TEST_F(SelftestTest, InstallOnSimulatedTV) {
  netns tv(nsName("tv"));
  if (!tv.ok) GTEST_SKIP() << "network namespaces are not available (needs root)";
  ASSERT_TRUE(fs::exists(tvsim())) << tvsim();

  // A package re-signed for this TV, the way the pipeline makes it.
  const std::string duid = "1.0#SELFTESTTV01";
  auto csr = selftest({"-selftest-csr", rsaKey(), "ayse.yilmaz@example.com", duid});
  ASSERT_EQ(csr.status, 0) << csr.err;
  std::ofstream(path("tv.csr")) << csr.out;
  ASSERT_EQ(sh("bash " + pki("issue-distributor.sh") + " " + path("tv.csr") + " " + path("tv.crt")), 0);
  ASSERT_EQ(selftest({"-selftest-resign", rsaKey(), path("tv.crt"), path("tv.wgt")}).status, 0);

  {
    background sim(tv.exec({tvsim(), "--listen", "127.0.0.1:26101", "--duid", duid, "--verify", "--ca",
                            pki("vd-root.crt"), "--log", path("tv.log")}));
    ASSERT_TRUE(sim.firstLine.starts_with("listening")) << sim.firstLine;
    auto got = run(tv.exec({program(), "-selftest-install", "127.0.0.1", path("tv.wgt")}));
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.err, "");
    EXPECT_TRUE(got.out.starts_with("[45%] connect: ")) << got.out;
    EXPECT_NE(got.out.find("\n[100%] done: "), std::string::npos) << got.out;
    auto heading = got.out.find("\n---- install log ----\n");
    ASSERT_NE(heading, std::string::npos) << got.out;
    std::string log = got.out.substr(heading + 23);
    EXPECT_TRUE(log.ends_with("cmd_ret:0\n\n")) << log;
    EXPECT_NE(log.find("install completed"), std::string::npos) << log;
    // Every progress line comes before the heading, in the printer's form.
    std::istringstream lines(got.out.substr(0, heading + 1));
    for (std::string line; std::getline(lines, line);) {
      EXPECT_TRUE(line.starts_with("[") && line.find("%] ") != std::string::npos && line.find(": ") != std::string::npos)
          << line;
    }
  }
  EXPECT_EQ(sh("grep -q 'LAUNCH DorvelSgTV.DorvelSamsung' " + path("tv.log")), 0);

  // A verifying TV refuses a package whose certificate names another TV.
  {
    background sim(tv.exec({tvsim(), "--listen", "127.0.0.1:26101", "--duid", duid, "--verify", "--ca",
                            pki("vd-root.crt")}));
    ASSERT_TRUE(sim.firstLine.starts_with("listening")) << sim.firstLine;
    std::string standIn = env("DORVEL_SOURCE_DIR") + "/assets/DorvelSamsung.wgt";
    auto got = run(tv.exec({program(), "-selftest-install", "127.0.0.1", standIn}));
    EXPECT_EQ(got.status, 1);
    EXPECT_NE(got.out.find("---- install log ----\n"), std::string::npos) << got.out;
    EXPECT_NE(got.out.find("install failed[118, -12]"), std::string::npos) << got.out;
    EXPECT_TRUE(got.err.starts_with("error: ")) << got.err;
  }

  // A TV that drops the connection in the middle of the push: an error
  // line and status 1, not a crash.
  {
    background sim(tv.exec({tvsim(), "--listen", "127.0.0.1:26101", "--duid", duid, "--fault", "close-mid-push"}));
    ASSERT_TRUE(sim.firstLine.starts_with("listening")) << sim.firstLine;
    auto got = run(tv.exec({program(), "-selftest-install", "127.0.0.1", path("tv.wgt")}));
    EXPECT_EQ(got.status, 1) << got.err;
    EXPECT_TRUE(got.out.ends_with("---- install log ----\n\n")) << got.out;
    EXPECT_TRUE(got.err.starts_with("error: ")) << got.err;
  }

  // Another author's copy on the TV: the self-test uninstalls it without
  // asking, installs once more, and says so.
  {
    background sim(tv.exec({tvsim(), "--listen", "127.0.0.1:26101", "--duid", duid, "--install-fails", "-11",
                            "--log", path("tv11.log")}));
    ASSERT_TRUE(sim.firstLine.starts_with("listening")) << sim.firstLine;
    auto got = run(tv.exec({program(), "-selftest-install", "127.0.0.1", path("tv.wgt")}));
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_NE(got.out.find("\ninstall failed: another author's copy is in the way; uninstalling it and installing "
                           "again\n[75%] uninstall: Eski Dorvel kaldırılıyor; TV'deki Dorvel ayarları silinecek.\n"
                           "uninstall DorvelSgTV answered: "),
              std::string::npos)
        << got.out;
    EXPECT_NE(got.out.find("\n[100%] done: "), std::string::npos) << got.out;
  }
  EXPECT_EQ(sh("grep -q ' UNINSTALL DorvelSgTV ok' " + path("tv11.log")), 0);

  // A TV that refuses the install: the self-test shows the TV's log before
  // the error.
  {
    background sim(tv.exec({tvsim(), "--listen", "127.0.0.1:26101", "--duid", duid, "--install", "fail"}));
    ASSERT_TRUE(sim.firstLine.starts_with("listening")) << sim.firstLine;
    auto got = run(tv.exec({program(), "-selftest-install", "127.0.0.1", path("tv.wgt")}));
    EXPECT_EQ(got.status, 1);
    auto heading = got.out.find("---- install log ----\n");
    ASSERT_NE(heading, std::string::npos) << got.out;
    EXPECT_NE(got.out.find("install failed", heading), std::string::npos) << got.out;
    EXPECT_TRUE(got.out.ends_with("\n\n")) << got.out;
    // The TV's reason may span lines; the message is printed as it is.
    EXPECT_TRUE(got.err.starts_with("error: TV kurulumu başarısız oldu")) << got.err;
    EXPECT_TRUE(got.err.ends_with("\n")) << got.err;
  }
}

}  // namespace
}  // namespace dorvel::selftest
