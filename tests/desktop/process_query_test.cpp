#include "desktop/adapters/process_query.hpp"

#include <fstream>
#include <string>

#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "test_support/async_run.hpp"
#include "test_support/temp_dir.hpp"

namespace {

using korvel::desktop::adapters::ProcessQuery;

void write(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A fake process table: pid 12 runs "/usr/bin/Obs-Studio --scene x" with a truncated kernel name,
// pid 40 has only its kernel name, and a non-numeric entry that must be ignored.
class ProcessTable : public ::testing::Test {
 protected:
  void SetUp() override {
    write(dir.path() / "12" / "comm", "a-very-long-pro\n");
    write(dir.path() / "12" / "cmdline", std::string("/usr/bin/Obs-Studio\0--scene\0x\0", 30));
    write(dir.path() / "40" / "comm", "kworker\n");
    write(dir.path() / "self" / "comm", "selfname\n");
  }
  korvel::test::TempDir dir;
  boost::asio::thread_pool blocking{1};
};

TEST_F(ProcessTable, MatchesKernelNameOrProgramFileIgnoringCase) {
  ProcessQuery query(blocking.get_executor(), dir.path());
  struct Case {
    std::string name;
    bool running;
  };
  const Case cases[] = {
      {"kworker", true},
      {"KWorker", true},
      {"obs-studio", true},                // program file of the command line, case ignored
      {"a-very-long-program-name", true},  // kernel names are cut at 15 bytes
      {"a-very-long-pro", true},
      {"a-very-long", false},
      {"--scene", false},   // only the program, never its arguments
      {"usr", false},
      {"selfname", false},  // not a process folder
      {"", false},
  };
  for (const auto& c : cases) {
    auto result = query.scan(c.name);
    ASSERT_TRUE(result.has_value()) << c.name;
    EXPECT_EQ(*result, c.running) << c.name;
  }
}

TEST_F(ProcessTable, RunsOnTheBlockingPoolAndReportsAMissingTable) {
  ProcessQuery query(blocking.get_executor(), dir.path());
  auto found = korvel::test_support::run_async(query.is_running("kworker"));
  ASSERT_TRUE(found.has_value());
  EXPECT_TRUE(*found);

  ProcessQuery missing(blocking.get_executor(), dir.path() / "absent");
  auto failed = korvel::test_support::run_async(missing.is_running("kworker"));
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().to_string().find("Failed to query running processes: "), std::string::npos);
}

TEST(ProcessQuery, FindsThisTestProgramInTheRealTable) {
  boost::asio::thread_pool blocking{1};
  ProcessQuery query(blocking.get_executor());
  auto result = query.scan("korvel_desktop_tests");
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(*result);
}

}  // namespace
