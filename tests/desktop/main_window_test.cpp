/*
 * Runs one table over the program's first configured window and a changed copy of it, and checks
 * what `window_options()` and `start_page()` make of each record.
 */
#include "desktop/main_window.hpp"

#include <gtest/gtest.h>

namespace korvel::desktop {
namespace {

// The window is made as the record says, the program's own record and a changed one alike.
TEST(MainWindow, TheRecordGivesTheWindowAndItsPage) {
  const context::WindowConfig main = context::application_configuration().windows.at(0);
  // The copy keeps the height of 640 and the minimum width of 960, so its row expects 1200 by 640
  // with a minimum of 960 by 700. The minimum height above the height must come through as given.
  context::WindowConfig changed = main;
  changed.title = "Other";
  changed.url = "other.html";
  changed.width = 1200;
  changed.min_height = 700;
  changed.visible = true;
  changed.drag_drop_enabled = true;
  struct Case {
    const context::WindowConfig* record;
    const char* title;
    std::int32_t width, height, min_width, min_height;
    bool visible, drag_drop_enabled;
    const char* page;
  };
  const std::vector<Case> cases = {
      {&main, "Korvel", 960, 640, 960, 640, false, false, "/index.html"},
      {&changed, "Other", 1200, 640, 960, 700, true, true, "/other.html"},
  };
  for (const Case& c : cases) {
    const shell::NativeWindowOptions options = window_options(*c.record);
    EXPECT_EQ(options.title, c.title);
    EXPECT_EQ(options.width, c.width);
    EXPECT_EQ(options.height, c.height);
    EXPECT_EQ(options.min_width, c.min_width);
    EXPECT_EQ(options.min_height, c.min_height);
    EXPECT_EQ(options.visible, c.visible) << c.title;
    EXPECT_EQ(options.drag_drop_enabled, c.drag_drop_enabled) << c.title;
    // The page is the record's url with a slash in front: "other.html" gives "/other.html".
    EXPECT_EQ(start_page(*c.record), c.page);
  }
}

}  // namespace
}  // namespace korvel::desktop
