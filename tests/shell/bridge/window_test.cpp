#include "shell/bridge/window.hpp"

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "server/support/runtime.hpp"
#include "shell/bridge/bridge.hpp"
#include "support/log/capture.hpp"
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

// A stand-in for xdg-open that writes its argument count and arguments to `record`, then exits 3.
std::filesystem::path fake_opener(const test::TempDir& dir, const std::filesystem::path& record) {
  const std::filesystem::path opener = dir / "fake-opener";
  {
    std::ofstream script(opener);
    script << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" << record.string() << "'\nexit 3\n";
  }
  ::chmod(opener.c_str(), 0700);
  return opener;
}

std::string read_text(const std::filesystem::path& file) {
  std::stringstream content;
  content << std::ifstream(file).rdbuf();
  return content.str();
}

TEST(OpenInBrowser, TheOpenerGetsTheLaunchFileAsItsOnlyArgument) {
  test::TempDir dir;
  const std::filesystem::path record = dir / "arguments";
  const std::filesystem::path opener = fake_opener(dir, record);
  const std::filesystem::path launch = dir / "launch file.html";

  auto started = open_in_browser(launch, opener.string());
  ASSERT_TRUE(started) << started.error();
  ASSERT_EQ(started->wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(started->get(), 3);
  EXPECT_EQ(read_text(record), "1\n" + launch.string() + "\n");
}

TEST(OpenInBrowser, AMissingOpenerIsAnError) {
  auto started = open_in_browser("/tmp/x.html", "korvel-no-such-opener");
  ASSERT_FALSE(started);
  EXPECT_NE(started.error().find("korvel-no-such-opener"), std::string::npos);
}

TEST(OpenFrontend, WritesThePrivateLaunchFileAndOpensTheBrowserOnIt) {
  test::TempDir dir;
  server::testkit::Runtime runtime;
  auto bridge = Bridge::start(runtime.executor(), BridgeOptions{});
  ASSERT_TRUE(bridge) << bridge.error();
  const std::filesystem::path record = dir / "arguments";
  const std::filesystem::path opener = fake_opener(dir, record);
  support::log::ScopedCapture capture;

  struct Case {
    WindowKind chosen;
    std::string opener;
    WindowKind shown;
    bool opened;
  };
  const Case cases[] = {
      {WindowKind::browser, opener.string(), WindowKind::browser, true},
      {WindowKind::none, opener.string(), WindowKind::none, false},
      {WindowKind::browser, "korvel-no-such-opener", WindowKind::none, false},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(record);
    const std::filesystem::path launch = dir / "launch.html";
    auto shown = open_frontend(*bridge, WindowChoice{c.chosen, std::nullopt}, launch, c.opener);
    ASSERT_TRUE(shown) << shown.error();
    EXPECT_EQ(shown->kind, c.shown);
    EXPECT_EQ(shown->launch_file, launch);
    EXPECT_NE(read_text(launch).find(bridge->launch_url()), std::string::npos);
    if (c.opened) {
      // The opener runs on; its record appears once it has written it.
      for (int i = 0; i < 2000 && read_text(record).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      EXPECT_EQ(read_text(record), "1\n" + launch.string() + "\n");
    }
  }
  EXPECT_EQ(capture.find("Failed to open the browser").size(), 1u);

  EXPECT_FALSE(open_frontend(*bridge, WindowChoice{}, dir / "missing" / "launch.html"));
  // The launch token is spent once the bridge stops; so is the file.
  runtime.run(bridge->stop());
  EXPECT_FALSE(std::filesystem::exists(dir / "launch.html"));
}

}  // namespace
}  // namespace korvel::shell::bridge
