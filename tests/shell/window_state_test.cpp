#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <utility>
#include <string>
#include <vector>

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

// The writer over a pool the test runs by hand: what the close to the tray hands it is written only
// when the pool runs it, only the latest of a burst is written, and the exit's own write is never
// overwritten by an older geometry the pool comes to later.
TEST(WindowStateWriterTest, WritesOnThePoolTheLatestGeometryAndNeverAnOlderOneOverTheExitsWrite) {
  test::TempDir dir;
  const auto file = dir / ".window-state.json";
  std::vector<std::function<void()>> pool;
  std::vector<std::string> failures;
  WindowStateWriter writer(
      file, "main", [&pool](std::function<void()> job) { pool.push_back(std::move(job)); },
      [&failures](const std::string& error) { failures.push_back(error); });
  auto run_pool = [&pool] {
    auto jobs = std::exchange(pool, {});
    for (auto& job : jobs) job();
  };

  writer.save_soon(WindowGeometry{1, 2, 300, 200, false});
  writer.save_soon(WindowGeometry{5, 6, 700, 500, true});
  EXPECT_FALSE(std::filesystem::exists(file)) << "the asking thread wrote the file";
  EXPECT_EQ(pool.size(), 1u);
  run_pool();
  EXPECT_EQ(read_window_state(file, "main", 0, 0), (WindowGeometry{5, 6, 700, 500, true}));

  writer.save_soon(WindowGeometry{9, 9, 900, 900, false});
  writer.save_now(WindowGeometry{3, 4, 800, 600, false});
  EXPECT_EQ(read_window_state(file, "main", 0, 0), (WindowGeometry{3, 4, 800, 600, false}));
  run_pool();
  EXPECT_EQ(read_window_state(file, "main", 0, 0), (WindowGeometry{3, 4, 800, 600, false}));

  // A file that cannot be written (its folder is a file) is told, from the pool's thread.
  std::ofstream(dir / "not-a-folder") << "x";
  WindowStateWriter blocked(
      dir / "not-a-folder" / "state.json", "main", [&pool](std::function<void()> job) { pool.push_back(std::move(job)); },
      [&failures](const std::string& error) { failures.push_back(error); });
  blocked.save_soon(WindowGeometry{1, 1, 100, 100, false});
  EXPECT_TRUE(failures.empty());
  run_pool();
  EXPECT_EQ(failures.size(), 1u);
}

}  // namespace
}  // namespace korvel::shell
