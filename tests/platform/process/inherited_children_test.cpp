// The children a restarted program inherits are reaped as they end, and a child the program
// started itself keeps its exit for whoever waits for it.

#include "platform/process/inherited_children.hpp"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "test_support/child_process.hpp"

extern char** environ;

namespace korvel::platform::process {
namespace {

pid_t start_shell(const std::string& command) {
  std::string shell = "/bin/sh";
  std::string flag = "-c";
  std::string text = command;
  std::vector<char*> argv{shell.data(), flag.data(), text.data(), nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, shell.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

TEST(InheritedChildren, ReapsTheChildrenFoundAtStartAndLeavesTheOnesStartedSinceToTheirStarter) {
  // Started before the note, as by the program an exec replaced.
  const pid_t inherited = start_shell("exit 3");
  ASSERT_GT(inherited, 0);
  InheritedChildren children;
  const pid_t own = start_shell("exit 7");
  ASSERT_GT(own, 0);
  // Looked at until the inherited child has ended; the other one ends meanwhile too.
  for (int look = 0; look < 1000 && !children.reap_ended(); ++look) ::usleep(10'000);
  EXPECT_TRUE(test::process_gone(inherited, std::chrono::seconds(10))) << "the inherited child was left a zombie";
  int status = 0;
  ASSERT_EQ(::waitpid(own, &status, 0), own) << "the child started since was reaped for its starter";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;
}

}  // namespace
}  // namespace korvel::platform::process
