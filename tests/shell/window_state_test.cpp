#include <gtest/gtest.h>

#include <fstream>

#include "shell/native_window.hpp"
#include "test_support/temp_dir.hpp"

namespace korvel::shell {
namespace {

TEST(WindowStateTest, ASavedPlaceComesBackAndLeavesTheOtherWindowsEntries) {
  test::TempDir dir;
  const auto file = dir / ".window-state.json";
  std::ofstream(file) << R"({"other": {"x": 1, "y": 2, "width": 300, "height": 200, "maximized": true}})";
  ASSERT_TRUE(write_window_state(file, "main", WindowGeometry{-40, 30, 1200, 800, true}));
  EXPECT_EQ(read_window_state(file, "main", 960, 640), (WindowGeometry{-40, 30, 1200, 800, true}));
  EXPECT_EQ(read_window_state(file, "other", 0, 0), (WindowGeometry{1, 2, 300, 200, true}));
  // A stored size below the window's smallest is raised to it.
  EXPECT_EQ(read_window_state(file, "other", 960, 640), (WindowGeometry{1, 2, 960, 640, true}));
}

TEST(WindowStateTest, AnUnreadableEntryOrFileGivesNothing) {
  test::TempDir dir;
  const auto file = dir / ".window-state.json";
  for (const char* text : {"", "not json", "[]", R"({"main": 3})", R"({"main": {"x": 1, "y": 2, "width": 300}})",
                           R"({"main": {"x": 1.5, "y": 2, "width": 300, "height": 200}})",
                           R"({"main": {"x": 1, "y": 2, "width": 0, "height": 200}})",
                           R"({"main": {"x": 99999999999, "y": 2, "width": 300, "height": 200}})"}) {
    std::ofstream(file) << text;
    EXPECT_EQ(read_window_state(file, "main", 0, 0), std::nullopt) << text;
  }
  EXPECT_EQ(read_window_state(dir / "missing.json", "main", 0, 0), std::nullopt);
  // A broken file is replaced by the next save.
  ASSERT_TRUE(write_window_state(file, "main", WindowGeometry{0, 0, 960, 640, false}));
  EXPECT_EQ(read_window_state(file, "main", 0, 0), (WindowGeometry{0, 0, 960, 640, false}));
}

}  // namespace
}  // namespace korvel::shell
