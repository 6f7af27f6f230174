// The install command's gate and the sign-in end of the pipeline, over the
// real wizard server and the real sign-in listener on 127.0.0.1:4794. The
// pipeline never gets past the sign-in here: no certificate is requested.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "dorvel/settings.h"
#include "main/test_http.h"
#include "main/test_util.h"

namespace dorvel::testing {
namespace {

nlohmann::json parse(const std::string& s) { return nlohmann::json::parse(s); }

// The browser coming back from the account service to the listener.
int visitCallback(const std::string& query) {
  asio::io_context ioc;
  tcp::socket sock(ioc);
  boost::system::error_code ec;
  sock.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 4794), ec);
  if (ec) return 0;
  std::string raw = "GET /signin/callback?" + query + " HTTP/1.1\r\nHost: localhost:4794\r\nConnection: close\r\n\r\n";
  asio::write(sock, asio::buffer(raw), ec);
  beast::flat_buffer buf;
  http::response<http::string_body> res;
  http::read(sock, buf, res, ec);
  return ec ? 0 : res.result_int();
}

const char* validationEvent =
    R"({"event":"installError","payload":{"message":"Önce TV'ye bağlanıp DUID okunmalı.","stage":"validation"}})";
const char* authEvent =
    R"({"event":"installProgress","payload":{"message":"Samsung hesabı açılıyor","percent":5,"stage":"auth"}})";

TEST(Install, MissingAddressOrDUIDIsRefusedAtOnce) {
  browserSandbox box;
  box.useLog();
  wizardServer w;
  eventStream s(w, w.streamPath("tab"));
  ASSERT_TRUE(w.waitStreams(1));
  const char* bodies[] = {R"({"ip":"192.168.1.20","duid":"  "})", R"({"duid":"X"})", "{}", R"({"ip":" ","duid":"X"})"};
  std::size_t n = 0;
  for (const char* body : bodies) {
    EXPECT_EQ(w.command("/api/install", body, "tab").status, 204);
    auto events = s.waitEvents(++n);
    ASSERT_EQ(events.size(), n) << body;
    EXPECT_EQ(events.back(), validationEvent) << body;
  }
  std::lock_guard lock(w.a->mu);
  EXPECT_FALSE(w.a->installing);
  // A refused request is not an install that failed.
  EXPECT_EQ(slurp(box.log()).find("install failed"), std::string::npos);
}

TEST(Install, OneAtATimeAndTheSignInDeadline) {
  if (!portFree(4794)) GTEST_SKIP() << "port 4794 is in use on this machine";
  browserSandbox browser;
  browser.usePath();
  appTimings t;
  t.signInDeadline = 1500ms;
  wizardServer w("", t);
  eventStream s(w, w.streamPath("tab"));
  eventStream other(w, w.streamPath("otherTab"));
  ASSERT_TRUE(w.waitStreams(2));

  EXPECT_EQ(w.command("/api/install", R"({"ip":" 127.0.0.1 ","duid":"DUID-1"})", "tab").status, 204);
  ASSERT_EQ(s.waitEvents(1), std::vector<std::string>{authEvent});
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(w.a->mu);
    return w.a->installing;
  }));
  // While it waits for the sign-in: a second install from its own page is
  // dropped without a word (that page follows the running one); one from
  // another page is refused to that page alone; a request without a DUID
  // is still answered.
  EXPECT_EQ(w.command("/api/install", R"({"ip":"127.0.0.1","duid":"DUID-2"})", "tab").status, 204);
  EXPECT_EQ(w.command("/api/install", R"({"ip":"127.0.0.2","duid":"DUID-9"})", "otherTab").status, 204);
  auto refused = other.waitEvents(2);
  ASSERT_EQ(refused.size(), 2u);
  EXPECT_EQ(refused[0], authEvent);  // the running install's own news reach every page
  EXPECT_EQ(refused[1], R"({"event":"installError","payload":{"message":"Kurulum şu anda başlatılamadı; biraz sonra tekrar deneyin.","stage":"failed"}})");
  EXPECT_EQ(w.command("/api/install", R"({"ip":"127.0.0.1"})", "tab").status, 204);
  auto events = s.waitEvents(3);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1], validationEvent);
  EXPECT_EQ(events[2], R"({"event":"installError","payload":{"message":"Samsung girişi 10 dakika içinde tamamlanmadı. Tekrar deneyin.","stage":"failed"}})");
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(w.a->mu);
    return !w.a->installing;
  }));
  EXPECT_EQ(browser.opened(), "1|" + signInPageURL() + "\n");
  EXPECT_EQ(signInPageURL(), std::string("https://") + settings::accountHost +
                                 "/mobile/account/check.do?serviceID=r869bvim1m&actionID=StartOAuth2&"
                                 "accessToken=Y&redirect_uri=http://localhost:4794/signin/callback");

  // The gate is open again: a new request runs a new pipeline.
  EXPECT_EQ(w.command("/api/install", R"({"ip":"127.0.0.1","duid":"DUID-3"})").status, 204);
  events = s.waitEvents(5);
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[3], authEvent);
  EXPECT_EQ(parse(events[4])["payload"]["stage"], "failed");
}

TEST(Install, AccountWithoutEmailEndsBeforeAnyKey) {
  if (!portFree(4794)) GTEST_SKIP() << "port 4794 is in use on this machine";
  browserSandbox browser;
  browser.usePath();
  appTimings t;
  t.signInDeadline = 20s;
  wizardServer w("", t);
  eventStream s(w);
  ASSERT_TRUE(w.waitStreams(1));

  EXPECT_EQ(w.command("/api/install", R"({"ip":"127.0.0.1","duid":"DUID-1"})").status, 204);
  ASSERT_EQ(s.waitEvents(1), std::vector<std::string>{authEvent});
  ASSERT_TRUE(eventually([&] { return visitCallback("access_token=tok&userId=uid") == 200; }));
  auto events = s.waitEvents(2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1], std::string(R"({"event":"installError","payload":{"message":"Samsung hesabınızda kayıtlı bir e-posta adresi yok. )") +
                           settings::accountHost +
                           R"( adresinde hesabınıza bir e-posta ekleyip tekrar deneyin.","stage":"failed"}})");
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(w.a->mu);
    return !w.a->installing;
  }));
}

// Another program holds the callback port on one of the loopback addresses
// the browser may reach "localhost" on: the install ends at once with the
// listener's own message, and no sign-in page is opened (whoever holds the
// port would receive the token).
TEST(Install, CallbackPortTakenEndsWithTheListenersMessageAndNoBrowser) {
  for (const char* address : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(address);
    asio::io_context io;
    tcp::acceptor holder(io);
    boost::system::error_code ec;
    const auto addr = asio::ip::make_address(address);
    holder.open(addr.is_v6() ? tcp::v6() : tcp::v4(), ec);
    // Like the listener itself, so a connection of an earlier test still in
    // TIME_WAIT on the port does not keep the holder out.
    holder.set_option(tcp::acceptor::reuse_address(true), ec);
    if (addr.is_v6()) holder.set_option(asio::ip::v6_only(true), ec);
    holder.bind({addr, 4794}, ec);
    if (!ec) holder.listen(1, ec);
    ASSERT_FALSE(ec) << ec.message();
    browserSandbox browser;
    browser.usePath();
    browser.useLog();
    wizardServer w;
    eventStream s(w);
    ASSERT_TRUE(w.waitStreams(1));

    EXPECT_EQ(w.command("/api/install", R"({"ip":"127.0.0.1","duid":"DUID-1"})").status, 204);
    const std::string where = addr.is_v6() ? "[::1]" : "127.0.0.1";
    const std::string message =
        "giriş dönüş adresi açılamadı (port 4794 başka bir uygulamada olabilir): "
        "listen tcp " + where + ":4794: bind: Address already in use";
    auto events = s.waitEvents(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], authEvent);
    EXPECT_EQ(events[1], R"({"event":"installError","payload":{"message":")" + message + R"(","stage":"failed"}})");
    EXPECT_TRUE(eventually([&] {
      std::lock_guard lock(w.a->mu);
      return !w.a->installing;
    }));
    // The failure is logged once, with the message the page got.
    EXPECT_EQ(count(slurp(browser.log()), " install failed: " + message + "\n"), 1u) << slurp(browser.log());
    EXPECT_EQ(browser.opened(), "");
    // Nothing of the listener stays behind on the other address.
    const char* other = addr.is_v6() ? "127.0.0.1" : "::1";
    tcp::socket probe(io);
    probe.connect({asio::ip::make_address(other), 4794}, ec);
    EXPECT_EQ(ec, asio::error::connection_refused) << other;
  }
}


// The state a page is told when its stream opens: the payload of the
// newest "installState" of a fresh stream.
nlohmann::json stateOnOpen(wizardServer& w) {
  eventStream s(w);
  if (!s.readUntil(R"("event":"installState")") || !s.readUntil("\n\n", s.data.find("installState"))) return {};
  return parse(s.states().at(0))["payload"];
}

bool refused(std::uint16_t port) {
  asio::io_context ioc;
  tcp::socket sock(ioc);
  boost::system::error_code ec;
  sock.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
  return ec == asio::error::connection_refused;
}

std::size_t lines(const std::string& s) { return count(s, "\n"); }

// While the sign-in is awaited a page may open the sign-in page again or
// give up; giving up closes the listener at once, ends that install with
// its own stage and lets the next one start from the beginning.
TEST(Install, TheSignInWaitReopensAndCancels) {
  if (!portFree(4794)) GTEST_SKIP() << "port 4794 is in use on this machine";
  browserSandbox browser;
  browser.usePath();
  browser.useLog();
  appTimings t;
  t.signInDeadline = 60s;
  wizardServer w("", t);
  eventStream s(w, w.streamPath("tab"));
  ASSERT_TRUE(w.waitStreams(1));
  EXPECT_EQ(stateOnOpen(w), parse(R"({"running":false})"));

  // Neither does anything while no sign-in is awaited; both need the token.
  EXPECT_EQ(w.command("/api/signin/reopen").status, 204);
  EXPECT_EQ(w.command("/api/signin/cancel").status, 204);
  EXPECT_EQ(w.request("POST", "/api/signin/cancel", "{}").status, 403);
  EXPECT_EQ(w.request("GET", "/api/signin/reopen", "", {{"X-Dorvel-Token", w.a->token}}).status, 403);
  EXPECT_EQ(browser.opened(), "");

  for (const char* duid : {"DUID-1", "DUID-2"}) {
    const std::size_t before = s.events().size();
    const std::size_t opened = lines(browser.opened());
    EXPECT_EQ(w.command("/api/install", std::string(R"({"ip":"127.0.0.1","duid":")") + duid + R"("})", "tab").status,
              204);
    ASSERT_EQ(s.waitEvents(before + 1).back(), authEvent);
    ASSERT_TRUE(eventually([&] { return lines(browser.opened()) == opened + 1; })) << browser.opened();
    ASSERT_TRUE(eventually([&] { return visitCallback("nothing=here") == 200; }));  // listening

    // A page that opens now sees the sign-in wait.
    auto state = stateOnOpen(w);
    EXPECT_EQ(state["running"], true);
    EXPECT_EQ(state["waiting"], "signIn");
    EXPECT_EQ(state["stage"], "auth");
    EXPECT_EQ(state["percent"], 5);
    EXPECT_EQ(state["ip"], "127.0.0.1");
    EXPECT_EQ(state["duid"], duid);

    // The same sign-in address once more, through the browser.
    EXPECT_EQ(w.command("/api/signin/reopen", "{}", "tab").status, 204);
    ASSERT_TRUE(eventually([&] { return lines(browser.opened()) == opened + 2; })) << browser.opened();
    EXPECT_EQ(browser.opened().substr(browser.opened().rfind("1|")), "1|" + signInPageURL() + "\n");

    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(w.command("/api/signin/cancel", "{}", "tab").status, 204);
    auto events = s.waitEvents(before + 2);
    ASSERT_EQ(events.size(), before + 2);
    EXPECT_EQ(events.back(), R"({"event":"installError","payload":{"message":"Kurulumdan vazgeçildi; TV'nizde )"
                             R"(hiçbir şey değişmedi. İsterseniz yeniden başlatabilirsiniz.","stage":"cancelled"}})");
    EXPECT_TRUE(refused(4794));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
    EXPECT_TRUE(eventually([&] {
      std::lock_guard lock(w.a->mu);
      return !w.a->installing;
    }));
    state = stateOnOpen(w);
    EXPECT_EQ(state["running"], false);
    EXPECT_EQ(state["ended"], "installError");
    EXPECT_EQ(state["stage"], "cancelled");
    EXPECT_EQ(state["duid"], duid);
  }
  const std::string log = slurp(browser.log());
  EXPECT_EQ(count(log, "install cancelled"), 4u) << log;  // the request and the end, twice
  EXPECT_EQ(log.find("install failed"), std::string::npos) << log;
}

// After the end a page that opens sees the outcome for a while, then
// nothing; the sign-in's deadline still ends a wait nobody gives up on.
TEST(Install, APageOpeningAfterTheEndSeesTheOutcomeForAWhile) {
  if (!portFree(4794)) GTEST_SKIP() << "port 4794 is in use on this machine";
  browserSandbox browser;
  browser.usePath();
  appTimings t;
  t.signInDeadline = 500ms;
  t.outcomeKept = 1500ms;
  wizardServer w("", t);
  eventStream s(w);
  ASSERT_TRUE(w.waitStreams(1));
  EXPECT_EQ(w.command("/api/install", R"({"ip":"127.0.0.1","duid":"DUID-1"})").status, 204);
  ASSERT_EQ(s.waitEvents(2).size(), 2u);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(w.a->mu);
    return !w.a->installing;
  }));
  auto state = stateOnOpen(w);
  EXPECT_EQ(state, parse(R"({"duid":"DUID-1","ended":"installError","ip":"127.0.0.1",)"
                         R"("message":"Samsung girişi 10 dakika içinde tamamlanmadı. Tekrar deneyin.",)"
                         R"("running":false,"stage":"failed"})"));
  std::this_thread::sleep_for(1600ms);
  EXPECT_EQ(stateOnOpen(w), parse(R"({"running":false})"));
}

// The consent before another copy is removed: "uninstallConsent" goes to
// the pages, the install waits for the answer posted with the token, and
// only "remove" lets it go on; no answer within the time counts as
// "cancel". An answer while nothing is asked, or a second one, is dropped.
TEST(Install, TheConsentBeforeAnUninstall) {
  appTimings t;
  t.consentWait = 1500ms;
  wizardServer w("", t);
  eventStream s(w, w.streamPath("tab"));
  ASSERT_TRUE(w.waitStreams(1));
  const std::string asked = R"({"event":"uninstallConsent","payload":{}})";

  // Before anything is asked: accepted and dropped.
  EXPECT_EQ(w.command("/api/uninstallConsent", R"({"answer":"remove"})").status, 204);
  struct answerCase {
    const char* name;
    std::vector<std::string> bodies;  // posted in turn once asked; none: no answer
    bool remove;
  };
  const answerCase cases[] = {
      {"remove", {R"({"answer":"remove"})"}, true},
      {"cancel", {R"({"answer":"cancel"})"}, false},
      {"the first answer counts", {R"({"answer":"cancel"})", R"({"answer":"remove"})"}, false},
      {"no answer", {}, false},
  };
  std::size_t seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<bool> got;
    std::thread waiting([&] { got = w.a->awaitUninstallConsent(); });
    auto events = s.waitEvents(++seen);
    ASSERT_EQ(events.size(), seen);
    EXPECT_EQ(events.back(), asked);
    ASSERT_TRUE(eventually([&] {
      std::lock_guard lock(w.a->mu);
      return w.a->consentAwaited;
    }));
    {
      // A page that opens while the question is open is asked it too.
      {
        std::lock_guard lock(w.a->mu);
        w.a->status.running = true;
      }
      eventStream late(w, w.streamPath("late"));
      ASSERT_TRUE(late.readUntil("\n\n", 0));
      ASSERT_FALSE(late.states().empty());
      EXPECT_NE(late.states().front().find(R"("waiting":"consent")"), std::string::npos) << late.states().front();
      std::lock_guard lock(w.a->mu);
      w.a->status.running = false;
    }
    for (const auto& body : c.bodies) EXPECT_EQ(w.command("/api/uninstallConsent", body).status, 204);
    waiting.join();
    EXPECT_EQ(got, c.remove);
    std::lock_guard lock(w.a->mu);
    EXPECT_FALSE(w.a->consentAwaited);
    EXPECT_NE(w.a->status.waiting, "consent");
  }

  // Refused: without the token, not a POST, another answer.
  EXPECT_EQ(w.request("POST", "/api/uninstallConsent", R"({"answer":"remove"})").status, 403);
  EXPECT_EQ(w.request("GET", "/api/uninstallConsent", "", {{"X-Dorvel-Token", w.a->token}}).status, 403);
  EXPECT_EQ(w.command("/api/uninstallConsent", R"({"answer":"yes"})").status, 400);
  EXPECT_EQ(w.command("/api/uninstallConsent", "{}").status, 400);
}

}  // namespace
}  // namespace dorvel::testing
