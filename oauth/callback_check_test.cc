#include "oauth/callback_check.h"

#include <gtest/gtest.h>

namespace dorvel::oauth {
namespace {

TEST(CallbackCheck, RegistrableDomainIsTheLastTwoLabels) {
  const struct {
    const char* host;
    const char* domain;
  } cases[] = {
      {"account.samsung.com", "samsung.com"},
      {"Account.Samsung.COM", "samsung.com"},
      {"eu.account.samsung.com:443", "samsung.com"},
      {"account.samsung.com.", "samsung.com"},
      {"samsung.com", "samsung.com"},
      {"localhost", "localhost"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(registrableDomain(c.host), c.domain) << c.host;
}

TEST(CallbackCheck, OnlyHttpsOriginsOfTheAccountServicesDomain) {
  const struct {
    const char* origin;
    const char* accountHost;
    bool ok;
  } cases[] = {
      // The service's own hosts, the one the sign-in starts on and others
      // it may redirect through.
      {"https://account.samsung.com", "account.samsung.com", true},
      {"https://us.account.samsung.com", "account.samsung.com", true},
      {"https://samsung.com", "account.samsung.com", true},
      {"https://account.samsung.com:8443", "account.samsung.com", true},
      {"HTTPS://Account.Samsung.com", "account.samsung.com", true},
      // Plain http, an opaque origin, loopback and private addresses.
      {"http://account.samsung.com", "account.samsung.com", false},
      {"null", "account.samsung.com", false},
      {"", "account.samsung.com", false},
      {"http://127.0.0.1:8000", "account.samsung.com", false},
      {"https://127.0.0.1", "account.samsung.com", false},
      {"https://localhost", "account.samsung.com", false},
      {"https://app.localhost", "account.samsung.com", false},
      {"https://[::1]", "account.samsung.com", false},
      {"https://192.168.1.10", "account.samsung.com", false},
      {"https://10.0.0.1:443", "account.samsung.com", false},
      // Names that only look like the service's.
      {"https://evilsamsung.com", "account.samsung.com", false},
      {"https://samsung.com.evil.example", "account.samsung.com", false},
      {"https://samsung.com@evil.example", "account.samsung.com", false},
      {"https://evil.example/samsung.com", "account.samsung.com", false},
      {"https://account.samsung.com:", "account.samsung.com", false},
      {"https://account.samsung.com:x", "account.samsung.com", false},
      // A service configured by address, or not at all, lets no origin in.
      {"https://192.168.78.2", "192.168.78.2", false},
      {"https://1.78.2", "192.168.78.2", false},
      {"https://account.samsung.com", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(accountOrigin(c.origin, c.accountHost), c.ok) << c.origin << " / " << c.accountHost;
}

TEST(CallbackCheck, OnlyATopLevelNavigationPasses) {
  using headers = std::vector<std::pair<std::string, std::string>>;
  const struct {
    const char* what;
    const char* method;
    headers h;
    std::optional<std::string> refusal;
  } cases[] = {
      // The account service's redirect, as browsers send it, and as a
      // browser without fetch metadata (or a program) sends it.
      {"redirected navigation", "GET",
       {{"Sec-Fetch-Mode", "navigate"}, {"Sec-Fetch-Dest", "document"}, {"Sec-Fetch-Site", "cross-site"}}, {}},
      {"no fetch metadata", "GET", {}, {}},
      {"letter case of the values", "GET", {{"sec-fetch-mode", "Navigate"}, {"sec-fetch-dest", "Document"}}, {}},
      {"form post from the service", "POST",
       {{"Sec-Fetch-Mode", "navigate"}, {"Sec-Fetch-Dest", "document"}, {"Origin", "https://account.samsung.com"}}, {}},
      {"post without an origin", "POST", {}, {}},
      // What another page can make the browser send.
      {"<img> poll", "GET", {{"Sec-Fetch-Mode", "no-cors"}, {"Sec-Fetch-Dest", "image"}},
       "Sec-Fetch-Mode: \"no-cors\""},
      {"fetch", "GET", {{"Sec-Fetch-Mode", "cors"}, {"Sec-Fetch-Dest", "empty"}, {"Origin", "http://127.0.0.1:8000"}},
       "Sec-Fetch-Mode: \"cors\""},
      {"no-cors post", "POST",
       {{"Sec-Fetch-Mode", "no-cors"}, {"Sec-Fetch-Dest", "empty"}, {"Origin", "http://127.0.0.1:8000"}},
       "Sec-Fetch-Mode: \"no-cors\""},
      {"iframe", "GET", {{"Sec-Fetch-Mode", "navigate"}, {"Sec-Fetch-Dest", "iframe"}}, "Sec-Fetch-Dest: \"iframe\""},
      {"script", "GET", {{"Sec-Fetch-Dest", "script"}}, "Sec-Fetch-Dest: \"script\""},
      {"form post from a loopback page", "POST",
       {{"Sec-Fetch-Mode", "navigate"}, {"Sec-Fetch-Dest", "document"}, {"Origin", "http://localhost:8000"}},
       "Origin: \"http://localhost:8000\""},
      {"form post from a sandboxed page", "POST", {{"Origin", "null"}}, "Origin: \"null\""},
      {"form post from a private address", "post", {{"Origin", "https://192.168.1.5"}},
       "Origin: \"https://192.168.1.5\""},
      {"a long value is cut", "GET", {{"Sec-Fetch-Dest", std::string(100, 'x')}},
       "Sec-Fetch-Dest: \"" + std::string(64, 'x') + "\""},
  };
  for (const auto& c : cases) {
    net::httpRequest req;
    req.method = c.method;
    req.target = "/signin/callback?access_token=T&userId=U";
    req.headers = c.h;
    EXPECT_EQ(callbackRefusal(req, "account.samsung.com"), c.refusal) << c.what;
  }
}

}  // namespace
}  // namespace dorvel::oauth
