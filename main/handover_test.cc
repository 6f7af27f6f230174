#include "main/handover.h"

#include <gtest/gtest.h>

namespace dorvel {
namespace {

TEST(ChooseLaunch, OnlyAnAppBundlesExecutableHandsOver) {
  const std::string app = "/Applications/Dorvel TV Kurulum.app/Contents/MacOS/Dorvel TV Kurulum";
  struct {
    const char* what;
    std::string argv0;
    std::vector<std::string> args;
    launchMode want;
  } cases[] = {
      {"started by LaunchServices", app, {}, launchMode::handOver},
      {"with arguments LaunchServices or a user added", app, {"-NSDocumentRevisionsDebugMode", "YES"}, launchMode::handOver},
      {"a bundle opened from its own folder", "./Dorvel TV Kurulum.app/Contents/MacOS/x", {}, launchMode::handOver},
      {"a bundle of another name", "/tmp/other.app/Contents/MacOS/dorvel-tv-kurulum", {}, launchMode::handOver},
      {"the serving process itself", app, {std::string(servingFlag)}, launchMode::serve},
      {"the serving flag after another argument is no serving start", app, {"x", std::string(servingFlag)}, launchMode::handOver},
      {"the Linux package", "/usr/bin/dorvel-tv-kurulum", {}, launchMode::serve},
      {"a build folder", "./build/main/dorvel-tv-kurulum", {}, launchMode::serve},
      {"found on PATH, no folder to start it from", "dorvel-tv-kurulum", {}, launchMode::serve},
      {"empty argv[0]", "", {}, launchMode::serve},
      {"elsewhere in a bundle", "/Applications/X.app/Contents/Resources/x", {}, launchMode::serve},
      {"a folder named only .app", "/.app/Contents/MacOS/x", {}, launchMode::serve},
      {"a MacOS folder deeper inside", "/X.app/Contents/MacOS/sub/x", {}, launchMode::serve},
      {"not a bundle's folder name", "/tmp/Xapp/Contents/MacOS/x", {}, launchMode::serve},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chooseLaunch(c.argv0, c.args), c.want) << c.what;
  }
}

TEST(HandOver, NamesTheProgramItCouldNotStart) {
  auto r = handOver("/nonexistent/dorvel-tv-kurulum");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "fork/exec /nonexistent/dorvel-tv-kurulum: No such file or directory");
}

}  // namespace
}  // namespace dorvel
