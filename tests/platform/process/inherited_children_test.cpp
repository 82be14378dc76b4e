// The children a restarted program inherits are reaped as they end, and a child the program
// started itself keeps its exit for whoever waits for it.

#include "platform/process/inherited_children.hpp"

#include <gtest/gtest.h>

#include <spawn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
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

pid_t start_in_own_group(const std::string& command) {
  posix_spawnattr_t own_group;
  posix_spawnattr_init(&own_group);
  posix_spawnattr_setflags(&own_group, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&own_group, 0);
  std::string shell = "/bin/sh";
  std::string flag = "-c";
  std::string text = command;
  std::vector<char*> argv{shell.data(), flag.data(), text.data(), nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, shell.c_str(), nullptr, &own_group, argv.data(), environ) != 0) pid = -1;
  posix_spawnattr_destroy(&own_group);
  return pid;
}

void end(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

constexpr const char* stuck_command = "trap '' TERM; while :; do sleep 1; done";

// After a restart, what the program before asked to end and still runs after the bound (a helper
// that ignores SIGTERM) is killed and reaped, and nothing else: not a child of the same group that
// it did not name (one its launcher left), nor one named with another start (a number given again).
TEST(InheritedChildren, ARestartKillsOnlyTheNamedLeftoversAfterTheBound) {
  const pid_t asked = start_shell(stuck_command);
  const pid_t launchers = start_shell(stuck_command);
  const pid_t renumbered = start_shell(stuck_command);
  ASSERT_GT(asked, 0);
  ASSERT_GT(launchers, 0);
  ASSERT_GT(renumbered, 0);
  const auto started = [](pid_t pid) { return process_start_ticks(pid).value_or(0); };
  {
    InheritedChildren children({{asked, started(asked)}, {renumbered, started(renumbered) + 1}},
                               std::chrono::milliseconds(100));
    children.start_reaping();
    EXPECT_TRUE(test::process_gone(asked, std::chrono::seconds(10))) << "the named leftover was not killed and reaped";
    // Well past the bound: what was to be killed is.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(::kill(launchers, 0), 0) << "a child nobody asked to end was killed";
    EXPECT_EQ(::kill(renumbered, 0), 0) << "a child named with another start was killed";
  }
  end(launchers);
  end(renumbered);
  end(asked);  // where the test failed
}

// A first start (`sh -c 'helper & exec korvel'`) kills none of the children it was started with,
// also those of its own group that outlast the bound: it only reaps them as they end.
TEST(InheritedChildren, AFirstStartKillsNothingItWasStartedWith) {
  const pid_t helper = start_shell(stuck_command);
  const pid_t ending = start_shell("sleep 0.2; exit 4");
  ASSERT_GT(helper, 0);
  ASSERT_GT(ending, 0);
  {
    InheritedChildren children({}, std::chrono::milliseconds(50));
    children.start_reaping();
    EXPECT_TRUE(test::process_gone(ending, std::chrono::seconds(10))) << "the child that ended was left a zombie";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(::kill(helper, 0), 0) << "a child the launcher left was killed";
  }
  end(helper);
}

// On the way to a restart's exec: the children of its own group that the program started are
// asked to end and named, with those the program before named that still run; a child it was
// started with, and one of a group of its own, are neither asked nor named.
TEST(InheritedChildren, ARestartAsksAndNamesOnlyTheChildrenOfItsGroupItStartedItself) {
  const pid_t launchers = start_shell(stuck_command);
  const pid_t named_before = start_shell(stuck_command);
  ASSERT_GT(launchers, 0);
  ASSERT_GT(named_before, 0);
  const ProcessStart before{named_before, process_start_ticks(named_before).value_or(0)};
  InheritedChildren children({before});
  const pid_t helper = start_shell("exec sleep 30");
  const pid_t apart = start_in_own_group("exec sleep 30");
  ASSERT_GT(helper, 0);
  ASSERT_GT(apart, 0);
  // The shell has begun when its start is readable.
  const std::vector<ProcessStart> asked = children.ask_own_group_children_to_end();
  const ProcessStart own{helper, process_start_ticks(helper).value_or(0)};
  EXPECT_EQ(std::count(asked.begin(), asked.end(), own), 1);
  EXPECT_EQ(std::count(asked.begin(), asked.end(), before), 1);
  EXPECT_EQ(asked.size(), 2u);
  int status = 0;
  ASSERT_EQ(::waitpid(helper, &status, 0), helper);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_EQ(::kill(launchers, 0), 0);
  EXPECT_EQ(::kill(apart, 0), 0);
  end(launchers);
  end(named_before);
  end(apart);
}

}  // namespace
}  // namespace korvel::platform::process
