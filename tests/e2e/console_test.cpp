// The program started with its standard output on a pipe that is full and that nobody reads, as a
// terminal that was stopped or a reader that stalled leaves it: the console's writer waits there,
// but nothing else does. The program starts (its log file says "setup complete") and a SIGTERM
// ends it with 0.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "e2e/program_child.hpp"
#include "test_support/full_pipe.hpp"
#include "test_support/program_launch.hpp"
#include "test_support/slowdown.hpp"
#include "test_support/temp_dir.hpp"

namespace korvel::e2e {
namespace {

// Everything the program's log files hold.
std::string log_files_text(const std::filesystem::path& folder) {
  std::string text;
  std::error_code ignored;
  for (std::filesystem::directory_iterator it(folder, ignored), end; !ignored && it != end; it.increment(ignored)) {
    std::ifstream in(it->path());
    text.append(std::istreambuf_iterator<char>(in), {});
  }
  return text;
}

// The exit code, or -1 when the program had not ended within `limit` (it is killed then).
int end_within(pid_t pid, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (std::chrono::steady_clock::now() < until) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -1;
}

TEST(StalledConsole, AFullStandardOutputHoldsUpNeitherTheStartNorTheExit) {
  test::TempDir data;
  prepare_database(data.path());
  test_support::write_program_settings(data.path(), free_port());

  test_support::FullPipe console;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, console.write_end, 1);
  const pid_t pid = test_support::spawn_program({KORVEL_BINARY}, test_support::program_environment(data.path()), &actions);
  posix_spawn_file_actions_destroy(&actions);

  const auto until = std::chrono::steady_clock::now() + test::slowed(std::chrono::seconds(60));
  bool started = false;
  while (!started && std::chrono::steady_clock::now() < until) {
    started = log_files_text(data / "logs").find("setup complete") != std::string::npos;
    if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  int code = -1;
  if (started) {
    ::kill(pid, SIGTERM);
    code = end_within(pid, test::slowed(std::chrono::milliseconds(15'000)));
  } else {
    (void)end_within(pid, std::chrono::milliseconds(0));
  }
  EXPECT_TRUE(started) << log_files_text(data / "logs");
  EXPECT_EQ(code, 0) << log_files_text(data / "logs");
}

}  // namespace
}  // namespace korvel::e2e
