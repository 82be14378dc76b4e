// The tray icon on a session bus of the test's own, with the test's watcher in the place of the
// desktop's tray.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "e2e/window/desktop_session.hpp"
#include "shell/shell.hpp"
#include "shell/tray.hpp"

namespace korvel::shell {
namespace {

using namespace std::chrono_literals;

// Polls `done` up to 200 times, 25 ms apart, so a condition that never holds costs about 5
// seconds. The check after the loop counts a change that came during the last sleep.
template <class Predicate>
bool eventually(Predicate done) {
  for (int i = 0; i < 200; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(25ms);
  }
  return done();
}

TEST(TrayOnTheBus, IsOnTheBusExactlyWhileVisibleAndHandsTheHostsClicksToItsHandlers) {
  std::unique_ptr<test::SessionBus> bus;
  try {
    bus = std::make_unique<test::SessionBus>();
  } catch (const std::exception& e) {
    GTEST_SKIP() << "no session bus can be started here: " << e.what();
  }
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), 1);
  test::StatusNotifierWatcher watcher(bus->address(), true);
  MainLoop loop;
  // The loop gets a thread of its own because the test's thread blocks in the waits below.
  std::thread running([&] { loop.run(); });
  static const std::uint8_t pixel[4] = {255, 0, 0, 255};
  auto tray = Tray::build("main", "Korvel", IconImage{1, 1, pixel}, {{"open", "Open", true}, {"quit", "Quit", true}},
                          loop);
  ASSERT_TRUE(tray) << tray.error();
  // Guards `chosen` and `clicks`, which the handlers fill while the test's thread reads them.
  std::mutex mutex;
  std::vector<std::string> chosen;
  std::vector<MouseButton> clicks;
  (*tray)->set_handlers(
      [&](const std::string& id) {
        std::lock_guard lock(mutex);
        chosen.push_back(id);
      },
      [&](const TrayIconEvent& event) {
        std::lock_guard lock(mutex);
        // Only the release is kept, so a click reported as both press and release counts once.
        if (event.state == ButtonState::Up) clicks.push_back(event.button);
      });
  // Copies both lists under one lock, so the checks compare a snapshot.
  const auto seen = [&] {
    std::lock_guard lock(mutex);
    return std::pair{chosen, clicks};
  };

  EXPECT_FALSE((*tray)->shown());
  (*tray)->set_visible(true);
  const std::optional<std::string> item = watcher.wait_for_item(10s);
  ASSERT_TRUE(item);
  EXPECT_TRUE(eventually([&] { return (*tray)->shown(); }));
  EXPECT_EQ(watcher.menu_labels(*item), (std::vector<std::string>{"Open", "Quit"}));

  // Entries count from 1 here: 2 is "Quit", whose id "quit" reaches the handler.
  watcher.click_menu_entry(*item, 2);
  watcher.click_menu_entry(*item, 7);  // no such entry
  watcher.activate(*item);
  // Only the activation, sent last, is waited for; the check of `chosen` relies on the menu clicks
  // having been handled by then.
  EXPECT_TRUE(eventually([&] { return seen().second.size() == 1; }));
  EXPECT_EQ(seen().first, std::vector<std::string>{"quit"});
  EXPECT_EQ(seen().second, std::vector<MouseButton>{MouseButton::Left});

  (*tray)->set_visible(false);
  EXPECT_TRUE(eventually([&] { return !watcher.has_owner(*item); }));
  EXPECT_FALSE((*tray)->shown());
  (*tray)->set_visible(true);
  // The item must come back under the same name it had before it was hidden.
  EXPECT_TRUE(eventually([&] { return watcher.has_owner(*item) && (*tray)->shown(); }));

  loop.quit(0);
  running.join();
  (*tray)->close();
  // The loop's thread has ended by now, so the name must be given up without it.
  EXPECT_TRUE(eventually([&] { return !watcher.has_owner(*item); }));
}

}  // namespace
}  // namespace korvel::shell
