#include "main/browser.h"

#include <gtest/gtest.h>

#include <regex>

#include "main/log.h"
#include "main/token.h"
#include "main/test_util.h"

namespace dorvel {
namespace {

using testing::browserSandbox;
using testing::eventually;
using testing::slurp;

TEST(OpenBrowser, PassesTheAddressAsItsOnlyArgument) {
  browserSandbox box;
  box.usePath(true);
  box.useLog();
  const std::string url = "https://example.invalid/a b?x=1&y='2'";
  openBrowser(url);  // returns without waiting for the opener
  EXPECT_TRUE(eventually([&] { return box.opened() == "1|" + url + "\n"; })) << box.opened();
  EXPECT_EQ(slurp(logPath()), "");
}

TEST(OpenBrowser, MissingOpenerIsLoggedAndIgnored) {
  browserSandbox box(false);  // PATH holds no opener at all
  box.usePath(true);
  box.useLog();
  openBrowser("http://127.0.0.1:47940/");
  std::regex line(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} browser open failed: exec: "(xdg-)?open": executable file not found in \$PATH\n)");
  EXPECT_TRUE(std::regex_match(slurp(logPath()), line)) << slurp(logPath());
}

TEST(RandomToken, ThirtyTwoLowerCaseHexDigitsFreshEachTime) {
  std::regex hex("[0-9a-f]{32}");
  std::string a = randomToken(), b = randomToken();
  EXPECT_TRUE(std::regex_match(a, hex)) << a;
  EXPECT_TRUE(std::regex_match(b, hex)) << b;
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace dorvel
