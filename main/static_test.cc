// The wizard page and its files, over a real server.
#include <map>

#include <gtest/gtest.h>

#include <regex>

#include "dorvel/settings.h"
#include "main/assets.h"
#include "main/test_http.h"
#include "main/test_util.h"

namespace dorvel::testing {
namespace {

// Written out in full rather than taken from the tables in static.cc, so a change of wording there
// has to be made here too. The order counts: 0 to 2 are for every browser, 3 and 4 are the Mac
// hints, and the tests pick them by index. The first text runs on past the replaced phrase to
// "bağlı bir TV.", which also checks that the new words join the rest of the sentence.
const std::string newTexts[] = {
    "bu bilgisayarla aynı ağa (Wi-Fi ya da kablo) bağlı bir TV.",
    "TV açık ve bu bilgisayarla aynı ağda mı?",
    "Samsung, uygulamayı TV'nize kurmak için Samsung hesabınızla giriş yapmanızı istiyor. “Giriş Yap ve Kur” düğmesini "
    "tıklayınca Samsung'un giriş sayfası yeni bir sekmede açılır; parolanızı yalnızca orada girersiniz. Giriş yaptıktan "
    "sonra bu sekmeye dönün.",
    "bağlı bir TV. Mac, yerel ağınızdaki aygıtları bulma ve onlara bağlanma izni isterse “İzin Ver” düğmesini tıklayın.",
    "Mac\\'te Sistem Ayarları › Gizlilik ve Güvenlik › Yerel Ağ\\'da Dorvel TV Kurulum açık olmalı. Bazı "
    "TV\\'ler yeni IP\\'yi ancak fişten çekilip takılınca alır.",
};
// Same order as newTexts. Entries 3 and 4 are part of their new texts, so they are still found
// once after the rewrite, while 0 to 2 must vanish.
const std::string oldTexts[] = {
    "bu cihazla aynı Wi-Fi ağına",
    "TV açık ve bu cihazla aynı Wi-Fi'da mı?",
    "Şimdi Samsung hesabınızla giriş yapacaksınız. Samsung, uygulamayı TV'nize kurmak için bunu istiyor.",
    "bağlı bir TV.",
    "Bazı TV\\'ler yeni IP\\'yi ancak fişten çekilip takılınca alır.",
};

TEST(Page, StoredPageHoldsEveryOldTextOnce) {
  // Guards the rewrite tests below against a page that changed its wording.
  std::string stored(*asset("assets/guide.html"));
  // Exactly one matters in both directions: with none, the rewrite would do nothing and report
  // nothing; with two, a Mac hint would reach only the first.
  for (const auto& old : oldTexts) EXPECT_EQ(count(stored, old), 1u) << old;
  // The bridge goes in at the first such tag, so a single one fixes its place.
  EXPECT_EQ(count(stored, "<script>"), 1u);
}

// Chrome on a Mac, as it names itself.
const std::string macBrowser =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
    "Safari/537.36";

// Asks as a Mac's browser, because only then do all five rewrites apply to one page.
TEST(Page, RewrittenWithTheBridgeScript) {
  // The address is handed to the app as its host address and has to come back as HOST_IP in the
  // script.
  wizardServer w("192.168.1.5");
  auto r = w.request("GET", "/", "", {{"User-Agent", macBrowser}});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.header("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(r.header("cache-control"), "no-store");
  const std::string& page = r.body;
  for (const auto& t : newTexts) EXPECT_EQ(count(page, t), 1u) << t;
  // Rows 4 and 5 keep their old sentence inside the new text; nothing else.
  EXPECT_EQ(count(page, oldTexts[0]), 0u);
  EXPECT_EQ(count(page, oldTexts[1]), 0u);
  EXPECT_EQ(count(page, oldTexts[2]), 0u);
  EXPECT_EQ(count(page, oldTexts[3]), 1u);
  EXPECT_EQ(count(page, oldTexts[4]), 1u);

  // One tag from the bridge and the page's own, put back behind it.
  EXPECT_EQ(count(page, "<script>"), 2u);
  // Matches the start of the script character by character, with the token of this very server, so
  // the order of the first variables is checked too.
  auto bridge = page.find("<script>\n(function () {\n  var HOST_IP = \"192.168.1.5\", TOKEN = \"" + w.a->token + "\";");
  ASSERT_NE(bridge, std::string::npos);
  // The seam between the two scripts: the end of the bridge, then a line break and two spaces
  // before the page's own tag.
  auto own = page.find("})();\n</script>\n  <script>", bridge);
  EXPECT_NE(own, std::string::npos);
  // The search starts one past the bridge's own tag, so the next one found must be the tag in the
  // seam, 18 characters after `own`. An earlier hit would mean that the bridge's text contains a
  // "<script>" itself.
  EXPECT_EQ(page.find("<script>", bridge + 1), own + std::string("})();\n</script>\n  ").size());
  // The program and its system, for the details a user copies.
  EXPECT_NE(page.find("\n  var ABOUT = \"Dorvel TV Kurulum " + std::string(settings::version) + ", "), std::string::npos);
  // Where the page sends a failure's details: the build's support contact.
  EXPECT_NE(page.find("\n  var SUPPORT = { web: " + jsonString(settings::supportWeb) +
                      ", email: " + jsonString(settings::supportEmail) + " };\n"),
            std::string::npos);
  // Looks for pieces of the script's text; no script is run here. The longer entries pin how the
  // token and the tab's name travel: in the address for the stream, in headers for the commands.
  for (const char* member : {"getDeviceWifiIp", "getDeviceFormFactor", "getAppInfo", "getSupport", "scanForTvs", "connectTv",
                             "startSamsungLoginAndInstall", "answerUninstall", "resume",
                             "new EventSource(\"/api/events?token=\" + encodeURIComponent(TOKEN) + \"&page=\" + PAGE)",
                             "\"X-Dorvel-Token\": TOKEN, \"X-Dorvel-Page\": PAGE", "deliver(m.event, m.payload)",
                             "window.onDorvelInstallerEvent(name, payload)"}) {
    EXPECT_NE(page.find(member), std::string::npos) << member;
  }
}

// The page allows only its own origin and the inline code it was served
// with, by hash: the hashes follow the served text (a Mac's browser gets
// other sentences in the page's script, so another hash), and the page can
// never be framed.
TEST(Page, PolicyAllowsOnlyTheServedInlineCodeAndNoFraming) {
  // Both browsers ask the same server. The token is part of the hashed script, so two servers with
  // different tokens would give different policies even without the hints.
  wizardServer w;
  std::string policies[2];
  // The empty string stands for a request with no User-Agent header at all.
  const std::string agents[2] = {"", macBrowser};
  for (int i = 0; i < 2; i++) {
    auto r = w.request("GET", "/", "", agents[i].empty() ? std::map<std::string, std::string>{}
                                                          : std::map<std::string, std::string>{{"User-Agent", agents[i]}});
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("x-frame-options"), "DENY");
    policies[i] = r.header("content-security-policy");
    // A SHA-256 hash has 32 bytes, which is 44 characters in base64: 43 and one "=". Two script
    // hashes are expected, for the bridge and the page's own script, and one for the style block.
    const std::regex shape(
        "default-src 'self'; script-src 'self'( 'sha256-[A-Za-z0-9+/]{43}='){2}; style-src 'self' "
        "'sha256-[A-Za-z0-9+/]{43}='; object-src 'none'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'");
    // regex_match has to cover the whole header, so an additional source or directive fails the
    // test as well.
    EXPECT_TRUE(std::regex_match(policies[i], shape)) << policies[i];
    // The same page gets the same policy.
    EXPECT_EQ(w.request("GET", "/", "", agents[i].empty() ? std::map<std::string, std::string>{}
                                                           : std::map<std::string, std::string>{{"User-Agent", agents[i]}})
                  .header("content-security-policy"),
              policies[i]);
    // No style attribute in the markup or in what the page writes into it.
    EXPECT_EQ(r.body.find("style=\""), std::string::npos);
    // The same attribute as it would look inside a double-quoted script string. The policy allows
    // styles by the hash of a block, which does not cover style attributes, so the browser would
    // ignore them.
    EXPECT_EQ(r.body.find("style=\\\""), std::string::npos);
  }
  // Equal policies would mean that the hashes were not taken from the text each browser was sent.
  EXPECT_NE(policies[0], policies[1]);
  // Files of the page are not pages: no policy needed there.
  EXPECT_EQ(w.request("GET", "/poster/dorvel-mark.svg").status, 200);
}

// The Mac's permission hints go to a Mac's browser only; the page as shown
// elsewhere keeps the plain sentences.
TEST(Page, MacHintsOnlyForAMacBrowser) {
  wizardServer w;
  const std::string linuxChrome = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
                                  "Chrome/120.0.0.0 Safari/537.36";
  const std::string windows = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko)";
  // The empty agent sends no header, which covers the missing-header case of macBrowser() in
  // static.cc.
  for (const auto& agent : {std::string(), linuxChrome, windows}) {
    std::map<std::string, std::string> headers;
    if (!agent.empty()) headers["User-Agent"] = agent;
    auto page = w.request("GET", "/", "", headers).body;
    // The first three texts do not depend on the browser; only the two hints below do.
    for (int i = 0; i < 3; i++) EXPECT_EQ(count(page, newTexts[i]), 1u) << agent;
    EXPECT_EQ(count(page, newTexts[3]), 0u) << agent;
    EXPECT_EQ(count(page, newTexts[4]), 0u) << agent;
    // The plain sentences must still be there, not merely the hints be missing.
    EXPECT_EQ(count(page, oldTexts[3]), 1u) << agent;
    EXPECT_EQ(count(page, oldTexts[4]), 1u) << agent;
  }
  // Another Mac browser, and the header's name in lower case, so the lookup must not depend on the
  // case of the name.
  auto safari = w.request("GET", "/", "", {{"user-agent", "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_5) Safari/605.1.15"}});
  EXPECT_EQ(count(safari.body, newTexts[3]), 1u);
  EXPECT_EQ(count(safari.body, newTexts[4]), 1u);
}

TEST(Page, TellsThePageWhetherToSuggestTheApplicationsFolder) {
  wizardServer w;
  EXPECT_NE(w.request("GET", "/").body.find("\n  var OUTSIDE_APPLICATIONS = false;\n"), std::string::npos);
  // Changed on the running app between two requests: the page is built anew at each load, so the
  // next one must already show it.
  w.a->suggestApplicationsFolder = true;
  const std::string page = w.request("GET", "/").body;
  EXPECT_NE(page.find("\n  var OUTSIDE_APPLICATIONS = true;\n"), std::string::npos);
  EXPECT_NE(page.find("isOutsideApplications: function () { return OUTSIDE_APPLICATIONS; }"), std::string::npos);
  // The sentence itself is the page's, once, shown only on that answer.
  EXPECT_EQ(count(page, "Dorvel TV Kurulum'u Uygulamalar klasörüne sürükleyip oradan açarsanız bir dahaki sefere "
                        "daha kolay bulursunuz."),
            1u);
}

// Whole bodies can be compared because one server keeps its token, and nothing else in the page
// depends on the target or the method.
TEST(Page, SameForEveryEntryAndMethodAndEmptyHostAddress) {
  wizardServer w;
  auto page = w.request("GET", "/");
  // No host address still gives a valid script: an empty quoted string, not a gap after the equals
  // sign.
  EXPECT_NE(page.body.find("var HOST_IP = \"\", TOKEN = "), std::string::npos);
  for (const char* target : {"/index.html", "/?x=1", "/index.html?a=b&c"}) {
    EXPECT_EQ(w.request("GET", target).body, page.body) << target;
  }
  EXPECT_EQ(w.request("POST", "/").body, page.body);
  auto head = w.request("HEAD", "/");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  // HEAD has to name the length that a GET would send, although no body follows.
  EXPECT_EQ(head.header("content-length"), std::to_string(page.body.size()));
}

TEST(Files, ServedFromTheStore) {
  wizardServer w;
  // The rows with "//./", "%64" (a "d") and "?v=2" are other spellings of the same file: they must
  // be decoded, cleaned and freed of the query before the lookup.
  struct {
    const char* target;
    const char* asset;
    const char* type;
  } files[] = {
      {"/poster/dorvel-mark.svg", "assets/poster/dorvel-mark.svg", "image/svg+xml"},
      {"/poster/poster_fraunces_46.ttf", "assets/poster/poster_fraunces_46.ttf", "font/ttf"},
      {"/poster/poster_inter_500.ttf", "assets/poster/poster_inter_500.ttf", "font/ttf"},
      {"/poster/poster_inter_800.ttf", "assets/poster/poster_inter_800.ttf", "font/ttf"},
      {"/poster/poster_oswald.ttf", "assets/poster/poster_oswald.ttf", "font/ttf"},
      {"/poster/poster_levha_arka.webp", "assets/poster/poster_levha_arka.webp", "image/webp"},
      {"/poster//./dorvel-mark.svg?v=2", "assets/poster/dorvel-mark.svg", "image/svg+xml"},
      {"/poster/%64orvel-mark.svg", "assets/poster/dorvel-mark.svg", "image/svg+xml"},
      // The stored page itself, unchanged: no bridge, no rewrites.
      {"/guide.html", "assets/guide.html", "text/html; charset=utf-8"},
  };
  for (const auto& f : files) {
    auto r = w.request("GET", f.target);
    EXPECT_EQ(r.status, 200) << f.target;
    // Compares with the bytes in the store, so a file changed on its way out would show, above all
    // the stored page, which must not go through the rewrites.
    EXPECT_EQ(r.body, std::string(*asset(f.asset))) << f.target;
    EXPECT_EQ(r.header("content-type"), f.type) << f.target;
  }
  auto head = w.request("HEAD", "/poster/dorvel-mark.svg");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
}

TEST(Files, PackageCertificateAndAbsentNamesAre404) {
  wizardServer w;
  // The escapes spell plain letters: "%44" is "D", "%2e" a dot and "%74" a "t".
  // "/assets/guide.html" is absent because the store's folder is put in front once more, giving
  // "assets/assets/guide.html". "/index.htm" and "/INDEX.HTML" show that the page answers to its
  // exact names only.
  for (const char* target : {
           "/DorvelSamsung.wgt", "/vd_tizen_dev_public2.crt", "/other.wgt", "/poster/x.crt",
           "/%44orvelSamsung.wgt", "/DorvelSamsung%2ewgt", "/DorvelSamsung.wg%74",
           "/poster/../DorvelSamsung.wgt", "/poster/%2e%2e/vd_tizen_dev_public2.crt",
           "/../../DorvelSamsung.wgt", "//DorvelSamsung.wgt", "/DorvelSamsung.wgt/", "/DorvelSamsung.wgt?x",
           "/DORVELSAMSUNG.WGT", "/favicon.ico", "/index.htm", "/INDEX.HTML", "/poster/", "/poster",
           "/assets/guide.html", "/api/events/", "/nothing",
       }) {
    auto r = w.request("GET", target);
    EXPECT_EQ(r.status, 404) << target;
    // One text for all of them: the built-in package and certificate are answered just like names
    // that do not exist.
    EXPECT_EQ(r.body, "404 page not found\n") << target;
    EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8") << target;
  }
  // "%zz" is not a valid escape, so the request fails at decoding with 400 and never reaches the
  // lookup that would give 404.
  EXPECT_EQ(w.request("GET", "/bad%zzescape").status, 400);
}

}  // namespace
}  // namespace dorvel::testing
