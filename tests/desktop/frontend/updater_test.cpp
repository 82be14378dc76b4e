/*
 * Runs run_update_check for four fixed targets and for the running Linux x64 build: every target
 * but Windows on x64 gets a null update, and that one gets an error in place of a value.
 */
#include "desktop/frontend/updater.hpp"

#include <gtest/gtest.h>

namespace korvel::desktop::frontend {
namespace {

using shell::Json;

TEST(FrontendUpdater, OnlyABuildTheFeedServesWouldAskIt) {
  struct Case {
    BuildTarget target;
    const char* answer;
  };
  const std::vector<Case> cases = {
      {{"linux", "x64"}, R"({"ok":true,"value":null})"},
      {{"macos", "arm64"}, R"({"ok":true,"value":null})"},
      {{"windows", "arm64"}, R"({"ok":true,"value":null})"},
      {{"windows", "x64"}, R"({"ok":false,"error":"the update feed cannot be reached from this build"})"},
  };
  // Both sides are compared as parsed JSON, so spacing cannot matter.
  for (const Case& c : cases) {
    EXPECT_EQ(run_update_check(c.target), Json::parse(c.answer)) << c.target.os << "/" << c.target.cpu;
  }
}

#if defined(__linux__) && defined(__x86_64__)
// The page's check on this computer's build: no update, and no network asked.
TEST(FrontendUpdater, ALinuxBuildHasNoUpdate) {
  EXPECT_EQ(run_update_check(this_build_target()), Json::parse(R"({"ok":true,"value":null})"));
}
#endif

}  // namespace
}  // namespace korvel::desktop::frontend
