#include "platform/process_query.hpp"

#include <pthread.h>

#include <fstream>
#include <future>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "test_support/temp_dir.hpp"

namespace {

using korvel::platform::ProcessQuery;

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
};

constexpr const char* pool_thread_name = "scan-pool";

// Asks `is_running` on an io_context of the calling thread, with a blocking pool of one thread
// named `pool_thread_name`. The pool is joined before the io_context goes: the pool's side of a
// finished scan still reaches the executor it completes on.
korvel::domain::Result<bool> is_running_on_pool(const std::filesystem::path& root, std::string name) {
  boost::asio::io_context io;
  boost::asio::thread_pool blocking{1};
  boost::asio::post(blocking, [] { pthread_setname_np(pthread_self(), pool_thread_name); });
  ProcessQuery query(blocking.get_executor(), root);
  std::future<korvel::domain::Result<bool>> answer =
      boost::asio::co_spawn(io, query.is_running(std::move(name)), boost::asio::use_future);
  io.run();
  blocking.join();
  return answer.get();
}

TEST_F(ProcessTable, MatchesKernelNameOrProgramFileIgnoringCase) {
  boost::asio::thread_pool blocking{1};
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
  auto found = is_running_on_pool(dir.path(), "kworker");
  ASSERT_TRUE(found.has_value());
  EXPECT_TRUE(*found);

  // A process whose kernel name is the name of the thread that reads it: only a scan on the pool's
  // thread finds it.
  std::filesystem::create_directories(dir.path() / "77");
  std::filesystem::create_symlink("/proc/thread-self/comm", dir.path() / "77" / "comm");
  auto on_pool = is_running_on_pool(dir.path(), pool_thread_name);
  ASSERT_TRUE(on_pool.has_value());
  EXPECT_TRUE(*on_pool) << "the scan ran on another thread than the blocking pool's";

  auto failed = is_running_on_pool(dir.path() / "absent", "kworker");
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().to_string().find("Failed to query running processes: "), std::string::npos);
}

TEST(ProcessQuery, FindsThisTestProgramInTheRealTable) {
  boost::asio::thread_pool blocking{1};
  ProcessQuery query(blocking.get_executor());
  auto result = query.scan("korvel_platform_tests");
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(*result);
}

TEST(ExecutableName, ATrailingExeInOneSpellingIsLeftOut) {
  struct Case {
    std::string_view wanted;
    std::string_view process;
    bool same;
  };
  const Case cases[] = {
      {"notepad", "notepad.exe", true},   {"NOTEPAD.EXE", "notepad.exe", true}, {"Notepad", "notepad.exe", true},
      {"notepad.Exe", "notepad.exe", false}, {".exe", "", true},               {".exe", "exe", false},
      {"exe", "exe.exe", true},           {"kworker", "KWORKER", true},
  };
  for (const auto& c : cases) EXPECT_EQ(korvel::platform::same_executable_name(c.wanted, c.process), c.same) << c.wanted << " " << c.process;
}

}  // namespace
