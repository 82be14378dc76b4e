#include "platform/process/child_signals.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

extern char** environ;

namespace korvel::platform::process {
namespace {

constexpr unsigned long long bit(int signal) { return 1ull << (signal - 1); }

// grep prints the line of its own status that holds its blocked signals, keeping the mask it was
// started with (a shell would clear it).
char* const status_line[] = {const_cast<char*>("grep"), const_cast<char*>("SigBlk"),
                             const_cast<char*>("/proc/self/status"), nullptr};

// The blocked signals of the child that `start` starts with its standard output on `out`.
unsigned long long blocked_in_child(const std::function<bool(int out)>& start) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return ~0ull;
  const bool started = start(ends[1]);
  ::close(ends[1]);
  std::string text;
  char buffer[256];
  for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
  ::close(ends[0]);
  if (!started || !text.starts_with("SigBlk:")) return ~0ull;
  return std::stoull(text.substr(7), nullptr, 16);
}

bool spawned(int out, const posix_spawnattr_t* attributes) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  pid_t pid = 0;
  const int failed = ::posix_spawn(&pid, "/bin/grep", &actions, attributes, status_line, environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  return failed == 0 && ::waitpid(pid, &status, 0) == pid;
}

void redirect_output(gpointer out) { ::dup2(GPOINTER_TO_INT(out), STDOUT_FILENO); }

bool spawned_by_glib(int out, bool with_child_setup) {
  const char* argv[] = {"/bin/grep", "SigBlk", "/proc/self/status", nullptr};
  GError* error = nullptr;
  GPid pid = 0;
  gboolean done = FALSE;
  if (with_child_setup) {
    // GLib forks for a child set-up function of the caller's.
    done = g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, redirect_output,
                         GINT_TO_POINTER(out), &pid, &error);
  } else {
    // Without one it hands the child's descriptors to posix_spawn, as the web view's helpers are
    // started.
    const gint source[] = {out};
    const gint target[] = {STDOUT_FILENO};
    done = g_spawn_async_with_pipes_and_fds(nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, -1,
                                            -1, -1, source, target, 1, &pid, nullptr, nullptr, nullptr, &error);
  }
  if (!done) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    return false;
  }
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid;
}

// However a child is started, by this program or a library, from a thread that blocks SIGINT and
// SIGTERM (as every thread of the program does), it starts with both open and the rest of its mask
// as its starter chose.
TEST(ChildSignals, EveryChildStartsWithSigintAndSigtermOpenWhateverItsStarterBlocks) {
  open_signals_in_forked_children();
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGUSR2);
  sigset_t before;
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &before), 0);

  posix_spawnattr_t with_mask;
  posix_spawnattr_init(&with_mask);
  sigset_t chosen;
  sigemptyset(&chosen);
  sigaddset(&chosen, SIGTERM);
  sigaddset(&chosen, SIGUSR1);
  posix_spawnattr_setsigmask(&with_mask, &chosen);
  posix_spawnattr_setflags(&with_mask, POSIX_SPAWN_SETSIGMASK);

  struct Case {
    const char* name;
    std::function<bool(int)> start;
    unsigned long long expected;
  };
  const Case cases[] = {
      {"posix_spawn, the starter's mask", [](int out) { return spawned(out, nullptr); }, bit(SIGUSR2)},
      {"posix_spawn, a mask of its own", [&](int out) { return spawned(out, &with_mask); }, bit(SIGUSR1)},
      {"GLib, through posix_spawn", [](int out) { return spawned_by_glib(out, false); }, bit(SIGUSR2)},
      {"GLib, through fork", [](int out) { return spawned_by_glib(out, true); }, bit(SIGUSR2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(blocked_in_child(c.start), c.expected);
  }
  posix_spawnattr_destroy(&with_mask);
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace
}  // namespace korvel::platform::process
