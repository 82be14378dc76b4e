#include "shell/bridge/window.hpp"

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "test_support/temp_dir.hpp"

namespace korvel::shell::bridge {
namespace {

TEST(WindowChoice, FollowsTheRequestAsFarAsTheBuildAndTheDisplayAllow) {
  struct Case {
    std::optional<std::string> requested;
    bool display;
    bool native;
    WindowKind kind;
    bool warns;
  };
  const Case cases[] = {
      {std::nullopt, true, false, WindowKind::browser, false},
      {"auto", true, false, WindowKind::browser, false},
      {"auto", true, true, WindowKind::native, false},
      {"auto", false, true, WindowKind::none, false},
      {std::nullopt, false, false, WindowKind::none, false},
      {"native", true, true, WindowKind::native, false},
      {"native", true, false, WindowKind::browser, true},
      {"native", false, false, WindowKind::none, true},
      {"browser", true, true, WindowKind::browser, false},
      {"browser", false, false, WindowKind::none, true},
      {"none", true, true, WindowKind::none, false},
      {"none", false, false, WindowKind::none, false},
      {"Browser", true, false, WindowKind::browser, true},
      {"kiosk", false, false, WindowKind::none, true},
  };
  for (const Case& c : cases) {
    const WindowChoice choice = choose_window(WindowEnvironment{c.requested, c.display, c.native});
    const std::string name = c.requested.value_or("(unset)") + (c.display ? " display" : "") + (c.native ? " native" : "");
    EXPECT_EQ(choice.kind, c.kind) << name;
    EXPECT_EQ(choice.warning.has_value(), c.warns) << name;
  }
}

TEST(OpenInBrowser, TheOpenerGetsTheLaunchFileAsItsOnlyArgument) {
  test::TempDir dir;
  const std::filesystem::path record = dir / "arguments";
  const std::filesystem::path opener = dir / "fake-opener";
  {
    std::ofstream script(opener);
    script << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" << record.string() << "'\nexit 3\n";
  }
  ::chmod(opener.c_str(), 0700);
  const std::filesystem::path launch = dir / "launch file.html";

  auto started = open_in_browser(launch, opener.string());
  ASSERT_TRUE(started) << started.error();
  ASSERT_EQ(started->wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(started->get(), 3);
  std::stringstream content;
  content << std::ifstream(record).rdbuf();
  EXPECT_EQ(content.str(), "1\n" + launch.string() + "\n");
}

TEST(OpenInBrowser, AMissingOpenerIsAnError) {
  auto started = open_in_browser("/tmp/x.html", "korvel-no-such-opener");
  ASSERT_FALSE(started);
  EXPECT_NE(started.error().find("korvel-no-such-opener"), std::string::npos);
}

}  // namespace
}  // namespace korvel::shell::bridge
