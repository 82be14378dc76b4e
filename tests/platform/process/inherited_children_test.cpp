// The children a restarted program inherits are reaped as they end, and a child the program
// started itself keeps its exit for whoever waits for it.

#include "platform/process/inherited_children.hpp"

#include <gtest/gtest.h>

#include <spawn.h>
#include <signal.h>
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

// What the program before asked to end and still runs after the bound (a helper that ignores
// SIGTERM) is killed and reaped; an inherited child of a group of its own (a plugin's) is left to
// its own end.
TEST(InheritedChildren, KillsTheLeftoversOfItsOwnGroupAfterTheBound) {
  const pid_t stuck = start_shell("trap '' TERM; while :; do sleep 1; done");
  ASSERT_GT(stuck, 0);
  posix_spawnattr_t own_group;
  posix_spawnattr_init(&own_group);
  posix_spawnattr_setflags(&own_group, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&own_group, 0);
  std::string shell = "/bin/sh";
  std::string flag = "-c";
  std::string text = "sleep 30";
  std::vector<char*> argv{shell.data(), flag.data(), text.data(), nullptr};
  pid_t apart = -1;
  ASSERT_EQ(::posix_spawn(&apart, shell.c_str(), nullptr, &own_group, argv.data(), environ), 0);
  posix_spawnattr_destroy(&own_group);
  {
    InheritedChildren children(std::chrono::milliseconds(100));
    children.start_reaping();
    EXPECT_TRUE(test::process_gone(stuck, std::chrono::seconds(10))) << "the leftover was not killed and reaped";
    EXPECT_EQ(::kill(apart, 0), 0) << "a child of a group of its own was killed";
  }
  ::kill(apart, SIGKILL);
  ::waitpid(apart, nullptr, 0);
  ::kill(stuck, SIGKILL);  // where the test failed
  ::waitpid(stuck, nullptr, WNOHANG);
}

}  // namespace
}  // namespace korvel::platform::process
