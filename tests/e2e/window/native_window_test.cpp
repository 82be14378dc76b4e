// The built program with its native window on a display and a session bus of the test's own: the
// window opens on the bridge and its page connects; a close ends the program or, with a tray that
// shows the icon, hides the window until the tray, a second launch or the page brings it back; the
// tray's menu is driven over D-Bus as a desktop's tray would; the window's size and place survive a
// restart.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>

#include "e2e/program_child.hpp"
#include "e2e/window/desktop_session.hpp"
#include "test_support/temp_dir.hpp"

namespace korvel::e2e {
namespace {

using namespace std::chrono_literals;
using test::StatusNotifierWatcher;

class NativeWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    try {
      display_ = std::make_unique<test::VirtualDisplay>();
    } catch (const std::exception& e) {
      GTEST_SKIP() << "no display can be made here: " << e.what();
    }
    bus_ = std::make_unique<test::SessionBus>();
    // What the program sees besides its data folder: this desktop and nothing of the caller's.
    ::setenv("DISPLAY", display_->name().c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);
    ::setenv("KORVEL_WINDOW", "native", 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    port_ = free_port();
  }

  void write_settings(bool tray) {
    std::ofstream(data_ / "store.json") << nlohmann::ordered_json{
        {"version", 1},
        {"settings",
         {{"server", {{"port", port_}, {"connectionPolicy", "allowAll"}}},
          {"tray", {{"enabled", tray}}},
          {"analytics", {{"enabled", false}}}}}}
                                               .dump();
  }

  std::unique_ptr<Child> launch() {
    return std::make_unique<Child>(std::vector<std::string>{KORVEL_BINARY},
                                   std::vector<std::string>{"KORVEL_DATA_DIR=" + data_.path().string(), "NO_COLOR=1",
                                                            "KORVEL_RESOURCE_DIR=" + (data_ / "resources").string()});
  }

  // Waits for the page to ask for its window, then finds it on the display.
  Window shown_window(Child& korvel) {
    EXPECT_TRUE(korvel.wait_for_line("The main window was shown", 90s)) << korvel.output();
    const std::optional<Window> window = test::find_window(display_->x(), korvel.pid(), "Korvel", 10s);
    EXPECT_TRUE(window) << korvel.output();
    if (!window) return 0;
    EXPECT_TRUE(test::wait_viewable(display_->x(), *window, true, 10s));
    return *window;
  }

  bool serves_devices() {
    server::testkit::WsClient phone(port_, "/ws/client");
    phone.send_text(R"({"type":"event","event":{"event":"clientRegister","payload":{"name":"Phone"}}})");
    return next_event(phone).value("event", "") == "clientState";
  }

  std::unique_ptr<test::VirtualDisplay> display_;
  std::unique_ptr<test::SessionBus> bus_;
  test::TempDir data_;
  std::uint16_t port_ = 0;
};

TEST_F(NativeWindowTest, OpensOnTheBridgeWithItsPageConnectedAndACloseEndsTheProgramWhenNoTrayShowsTheIcon) {
  struct Case {
    const char* name;
    bool tray;
    bool watcher;
    bool host;
  };
  for (const Case& c : {Case{"the tray off", false, true, true}, Case{"the tray on, no watcher", true, false, false},
                        Case{"the tray on, a watcher without a host", true, true, false}}) {
    SCOPED_TRACE(c.name);
    write_settings(c.tray);
    std::optional<StatusNotifierWatcher> watcher;
    if (c.watcher) watcher.emplace(bus_->address(), c.host);
    auto korvel = launch();
    const Window window = shown_window(*korvel);
    ASSERT_NE(window, 0u);
    // The page that asked holds its event socket: it runs the front-end from the bridge.
    EXPECT_NE(korvel->output().find("The main window was shown pages=1"), std::string::npos) << korvel->output();
    const test::WindowBox box = test::window_box(display_->x(), window);
    EXPECT_EQ(box.width, 960);
    EXPECT_EQ(box.height, 640);
    if (c.tray && c.watcher) {
      ASSERT_TRUE(watcher->wait_for_item(10s));
    }

    if (korvel->output().find("setup complete") == std::string::npos) {
      ASSERT_TRUE(korvel->wait_for_line("setup complete", 60s)) << korvel->output();
    }
    EXPECT_TRUE(std::filesystem::exists(data_ / "korvel-control.json"));

    test::request_close(display_->x(), window);
    EXPECT_EQ(korvel->stop(0, 60s), 0) << korvel->output();
    EXPECT_NE(korvel->output().find("Korvel stopped"), std::string::npos) << korvel->output();
    // The shutdown ran: it stops the control channel, which takes its descriptor away.
    EXPECT_FALSE(std::filesystem::exists(data_ / "korvel-control.json"));
  }
}

TEST_F(NativeWindowTest, WithATrayThatShowsTheIconACloseHidesTheWindowUntilTheTrayOrASecondLaunchShowsIt) {
  write_settings(true);
  StatusNotifierWatcher watcher(bus_->address(), true);
  auto korvel = launch();
  const Window window = shown_window(*korvel);
  ASSERT_NE(window, 0u);
  const std::optional<std::string> item = watcher.wait_for_item(20s);
  ASSERT_TRUE(item) << korvel->output();
  EXPECT_EQ(watcher.menu_labels(*item), (std::vector<std::string>{"Open", "Quit"}));

  const auto close_and_check_hidden = [&] {
    test::request_close(display_->x(), window);
    EXPECT_TRUE(test::wait_viewable(display_->x(), window, false, 10s)) << korvel->output();
    EXPECT_TRUE(serves_devices()) << korvel->output();
  };
  close_and_check_hidden();
  watcher.click_menu_entry(*item, 1);  // Open
  EXPECT_TRUE(test::wait_viewable(display_->x(), window, true, 10s)) << korvel->output();

  close_and_check_hidden();
  watcher.activate(*item);  // the tray's left click
  EXPECT_TRUE(test::wait_viewable(display_->x(), window, true, 10s)) << korvel->output();

  close_and_check_hidden();
  {
    auto second = launch();
    EXPECT_EQ(second->stop(0, 30s), 0) << second->output();
  }
  EXPECT_TRUE(test::wait_viewable(display_->x(), window, true, 10s)) << korvel->output();

  watcher.click_menu_entry(*item, 2);  // Quit
  EXPECT_EQ(korvel->stop(0, 60s), 0) << korvel->output();
  EXPECT_FALSE(watcher.has_owner(*item));
}

TEST_F(NativeWindowTest, ItsSizeAndPlaceSurviveARestart) {
  write_settings(false);
  const test::WindowBox moved{120, 90, 1100, 720};
  {
    auto korvel = launch();
    const Window window = shown_window(*korvel);
    ASSERT_NE(window, 0u);
    test::move_resize(display_->x(), window, moved);
    for (int i = 0; i < 100; ++i) {
      const test::WindowBox now = test::window_box(display_->x(), window);
      if (now.width == moved.width && now.x == moved.x) break;
      std::this_thread::sleep_for(50ms);
    }
    // The program hears of the move through its own connection: give it the moment it takes.
    std::this_thread::sleep_for(500ms);
    test::request_close(display_->x(), window);
    ASSERT_EQ(korvel->stop(0, 60s), 0) << korvel->output();
  }
  std::ifstream stored(data_ / ".window-state.json");
  const auto state = nlohmann::json::parse(stored, nullptr, false);
  ASSERT_TRUE(state.is_object());
  EXPECT_EQ(state.at("main").at("width"), moved.width) << state.dump();
  EXPECT_EQ(state.at("main").at("x"), moved.x) << state.dump();

  auto korvel = launch();
  const Window window = shown_window(*korvel);
  ASSERT_NE(window, 0u);
  const test::WindowBox box = test::window_box(display_->x(), window);
  EXPECT_EQ(box.x, moved.x);
  EXPECT_EQ(box.y, moved.y);
  EXPECT_EQ(box.width, moved.width);
  EXPECT_EQ(box.height, moved.height);
  EXPECT_EQ(korvel->stop(SIGTERM, 60s), 0) << korvel->output();
}

}  // namespace
}  // namespace korvel::e2e
