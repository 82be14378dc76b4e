#include "desktop/signal_watch.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/child_process.hpp"
#include "test_support/slowdown.hpp"

extern char** environ;

namespace korvel::desktop {
namespace {

using namespace std::chrono_literals;

struct RestartEnd {
  // The status waitpid gave; nothing when the program did not end within the bound (it was killed).
  std::optional<int> status;
  std::string marks;
};

// Runs the restarting program (tests/fixtures/signals/restart_program.cpp) in `role`, sends it
// SIGTERM `delay` after it wrote the letter `after` (and again after each `gap`, `times` in all),
// and waits for its end.
RestartEnd run_restart(char after, std::chrono::microseconds delay, int times = 1, const char* role = nullptr,
                       std::chrono::milliseconds gap = {}) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::fcntl(ends[1], F_SETFD, 0);
    const std::string fd = std::to_string(ends[1]);
    std::vector<char*> arguments{const_cast<char*>(KORVEL_SIGNAL_RESTART), const_cast<char*>(fd.c_str()),
                                 const_cast<char*>(role), nullptr};
    ::execv(KORVEL_SIGNAL_RESTART, arguments.data());
    ::_exit(127);
  }
  ::close(ends[1]);
  RestartEnd ending;
  char letter = 0;
  while (::read(ends[0], &letter, 1) == 1) {
    ending.marks += letter;
    if (letter == after) break;
  }
  if (delay.count() > 0) std::this_thread::sleep_for(delay);
  for (int i = 0; i < times; ++i) {
    if (i > 0) std::this_thread::sleep_for(gap);
    ::kill(pid, SIGTERM);
  }
  const auto until = std::chrono::steady_clock::now() + 20s;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= until) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ::close(ends[0]);
      return ending;
    }
    std::this_thread::sleep_for(200us);
  }
  while (::read(ends[0], &letter, 1) == 1) ending.marks += letter;
  ::close(ends[0]);
  ending.status = status;
  return ending;
}

// The program ended by the exit the signal asked for, or by the signal itself (in the last moments
// before the exec, where it has its default action).
bool ended_by_the_exit_or_the_signal(int status) {
  return (WIFEXITED(status) && WEXITSTATUS(status) == 0) || (WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
}

// A SIGTERM at any moment of a restart ends the program, the one before the exec or the one
// started again: none is lost in between, and none ends a thread or the process by its default
// action. Each moment is met at once after its step and a little later, inside the next; the
// table is gone through `KORVEL_SIGNAL_REPEATS` times (once unless set), for runs under load.
TEST(SignalWatchTest, ASigtermAtAnyMomentOfARestartEndsTheProgram) {
  if (test::under_thread_sanitizer()) {
    GTEST_SKIP() << "the sanitizer's runtime holds a signal back from a spinning thread until it is lost in the exec";
  }
  struct Moment {
    const char* name;
    char after;
  };
  const char* repeats_text = std::getenv("KORVEL_SIGNAL_REPEATS");
  const int repeats = repeats_text != nullptr ? std::max(1, std::atoi(repeats_text)) : 1;
  int runs = 0;
  int failures = 0;
  for (int repeat = 0; repeat < repeats; ++repeat) {
    for (const Moment moment : {Moment{"before the watch starts", 'b'}, Moment{"while the watch reads", 'w'},
                                Moment{"as the loop ends", 'l'}, Moment{"once the way out is done", 's'},
                                Moment{"at the exec", 'x'}, Moment{"as the image started again begins", 'n'},
                                Moment{"once the image started again reads", 'r'}}) {
      for (const std::chrono::microseconds delay : {0us, 20us, 200us}) {
        SCOPED_TRACE(std::string(moment.name) + ", " + std::to_string(delay.count()) + " µs after");
        const RestartEnd ending = run_restart(moment.after, delay);
        ++runs;
        const bool ended = ending.status && ended_by_the_exit_or_the_signal(*ending.status);
        if (!ended) ++failures;
        EXPECT_TRUE(ending.status) << "the signal was lost; steps: " << ending.marks;
        if (ending.status) {
          EXPECT_TRUE(ended) << "status " << *ending.status << "; steps: " << ending.marks;
        }
      }
    }
  }
  if (repeats > 1) std::printf("%d restarts, %d failures\n", runs, failures);
}

// A signal that comes on a restart's way out makes it the exit, and the watch reads on: a second
// one ends the program at once, by its number, instead of waiting for a way out that takes long.
TEST(SignalWatchTest, ASecondSignalOnARestartsWayOutEndsTheProgramAtOnce) {
  const RestartEnd ending = run_restart('l', 0us, 2, "slow", 200ms);
  ASSERT_TRUE(ending.status) << "the second signal was lost; steps: " << ending.marks;
  EXPECT_TRUE(WIFEXITED(*ending.status) && WEXITSTATUS(*ending.status) == 128 + SIGTERM)
      << "status " << *ending.status << "; steps: " << ending.marks;
}

// The first signal asks for the exit; a second one ends the program at once, by its number, while
// the way out the first asked for is still under way.
TEST(SignalWatchTest, ASecondSignalEndsTheProgramAtOnce) {
  EXPECT_EXIT(
      {
        SignalWatch watch;
        std::atomic<int> first{0};
        watch.start([&first](int signal) { first = signal; });
        ::kill(::getpid(), SIGTERM);
        for (const auto until = std::chrono::steady_clock::now() + 20s; first == 0;) {
          if (std::chrono::steady_clock::now() >= until) std::_Exit(1);
          std::this_thread::sleep_for(1ms);
        }
        if (first != SIGTERM) std::_Exit(2);
        ::kill(::getpid(), SIGINT);
        std::this_thread::sleep_for(30s);
        std::_Exit(1);
      },
      ::testing::ExitedWithCode(128 + SIGINT), "");
}

// Once the watch has stopped, nothing answers an exit request: a signal ends the program at once.
TEST(SignalWatchTest, AfterTheStopASignalEndsTheProcessAtOnce) {
  EXPECT_EXIT(
      {
        std::atomic<int> heard{0};
        SignalWatch watch;
        watch.start([&heard](int signal) { heard = signal; });
        watch.stop();
        ::kill(::getpid(), SIGINT);
        std::this_thread::sleep_for(30s);
        std::_Exit(heard == 0 ? 1 : 2);
      },
      ::testing::ExitedWithCode(128 + SIGINT), "");
}

// The final state before a restart's exec: entered only while no signal has come (one that came
// asked for the exit); in it, a signal meant for the exec'ing thread waits on it (it would cross
// the exec), and one sent to the process ends it by the signal's default action.
TEST(SignalWatchTest, TheFinalStateKeepsASignalForTheExecOrEndsTheProcessByIt) {
  EXPECT_EXIT(
      {
        SignalWatch watch;
        std::atomic<int> heard{0};
        watch.start([&heard](int signal) { heard = signal; });
        if (!watch.enter_final_state()) std::_Exit(1);
        ::pthread_kill(::pthread_self(), SIGTERM);
        sigset_t pending;
        sigpending(&pending);
        if (!sigismember(&pending, SIGTERM)) std::_Exit(2);
        // Process-wide: threads have it open (the watch's), and it ends the process.
        std::thread([] { ::kill(::getpid(), SIGINT); }).join();
        std::this_thread::sleep_for(30s);
        std::_Exit(3);
      },
      ::testing::KilledBySignal(SIGINT), "");
  EXPECT_EXIT(
      {
        SignalWatch watch;
        std::atomic<int> heard{0};
        watch.start([&heard](int signal) { heard = signal; });
        ::kill(::getpid(), SIGTERM);
        for (const auto until = std::chrono::steady_clock::now() + 20s; heard == 0;) {
          if (std::chrono::steady_clock::now() >= until) std::_Exit(1);
          std::this_thread::sleep_for(1ms);
        }
        std::_Exit(watch.enter_final_state() ? 2 : 42);
      },
      ::testing::ExitedWithCode(42), "");
}

constexpr unsigned long long bit(int signal) { return 1ull << (signal - 1); }

// SigBlk and SigIgn of the process, as /proc/self/status gives them, of its child that `start`
// starts running grep with its standard output on `out`.
struct ChildSignals {
  std::optional<unsigned long long> blocked;
  std::optional<unsigned long long> ignored;
};

const char* const grep_path = "/bin/grep";
char* const grep_status[] = {const_cast<char*>("grep"), const_cast<char*>("-E"), const_cast<char*>("^Sig(Blk|Ign)"),
                             const_cast<char*>("/proc/self/status"), nullptr};
// Through a shell, which execs grep in its own process: what the shell was started with.
const char* const grep_command = "exec /bin/grep -E '^Sig(Blk|Ign)' /proc/self/status";

ChildSignals signals_in_child(const std::function<bool(int out)>& start) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return {};
  const bool started = start(ends[1]);
  ::close(ends[1]);
  std::string text;
  char buffer[256];
  for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
  ::close(ends[0]);
  ChildSignals found;
  if (!started) return found;
  for (const auto& [name, field] : {std::pair{"SigBlk:", &found.blocked}, std::pair{"SigIgn:", &found.ignored}}) {
    const std::size_t at = text.find(name);
    if (at != std::string::npos) *field = std::stoull(text.substr(at + 7), nullptr, 16);
  }
  return found;
}

bool waited(pid_t pid) {
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool spawned(int out, const posix_spawnattr_t* attributes) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  pid_t pid = 0;
  const int failed = ::posix_spawn(&pid, grep_path, &actions, attributes, grep_status, environ);
  posix_spawn_file_actions_destroy(&actions);
  return failed == 0 && waited(pid);
}

bool forked(int out, bool by_vfork) {
  const pid_t pid = by_vfork ? ::vfork() : ::fork();
  if (pid == 0) {
    ::dup2(out, STDOUT_FILENO);
    ::execv(grep_path, grep_status);
    ::_exit(127);
  }
  return waited(pid);
}

bool run_by_system(int out) {
  const std::string command = std::string(grep_command) + " >&" + std::to_string(out);
  // The shell gets the descriptor: system() keeps close-on-exec ones closed.
  ::fcntl(out, F_SETFD, 0);
  const int status = std::system(command.c_str());
  ::fcntl(out, F_SETFD, FD_CLOEXEC);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool run_by_popen(int out) {
  FILE* pipe = ::popen(grep_command, "r");
  if (pipe == nullptr) return false;
  char buffer[256];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    if (::write(out, buffer, got) != static_cast<ssize_t>(got)) break;
  }
  return ::pclose(pipe) == 0;
}

void redirect_output(gpointer out) { ::dup2(GPOINTER_TO_INT(out), STDOUT_FILENO); }

bool spawned_by_glib(int out, bool with_child_setup) {
  const char* argv[] = {grep_path, "-E", "^Sig(Blk|Ign)", "/proc/self/status", nullptr};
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
  return waited(pid);
}

// However a child is started, by this program or by a library, it starts with SIGINT and SIGTERM
// neither blocked nor ignored while the program's watch takes them: also where the program was
// started with both blocked (as the exec of a restart leaves them) and ignored (as by a launcher
// that runs it in the background).
TEST(SignalWatchTest, EveryChildStartsWithSigintAndSigtermOpenHoweverItIsStarted) {
  const sigset_t before = [] {
    sigset_t both;
    sigemptyset(&both);
    sigaddset(&both, SIGINT);
    sigaddset(&both, SIGTERM);
    sigset_t mask;
    ::pthread_sigmask(SIG_BLOCK, &both, &mask);
    return mask;
  }();
  ::signal(SIGINT, SIG_IGN);
  ::signal(SIGTERM, SIG_IGN);
  {
    SignalWatch watch;
    watch.start([](int) {});
    posix_spawnattr_t ours;
    platform::process::plain_signal_attributes(ours);
    struct Route {
      const char* name;
      std::function<bool(int)> start;
    };
    const Route routes[] = {
        {"the program's own spawn", [&](int out) { return spawned(out, &ours); }},
        {"posix_spawn", [](int out) { return spawned(out, nullptr); }},
        {"fork and exec", [](int out) { return forked(out, false); }},
        {"vfork and exec", [](int out) { return forked(out, true); }},
        {"system", run_by_system},
        {"popen", run_by_popen},
        {"GLib, through posix_spawn", [](int out) { return spawned_by_glib(out, false); }},
        {"GLib, through fork", [](int out) { return spawned_by_glib(out, true); }},
    };
    const unsigned long long watched = bit(SIGINT) | bit(SIGTERM);
    for (const Route& route : routes) {
      SCOPED_TRACE(route.name);
      const ChildSignals child = signals_in_child(route.start);
      ASSERT_TRUE(child.blocked && child.ignored) << "the child's status was not read";
      EXPECT_EQ(*child.blocked & watched, 0u) << std::hex << *child.blocked;
      EXPECT_EQ(*child.ignored & watched, 0u) << std::hex << *child.ignored;
    }
    posix_spawnattr_destroy(&ours);
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace
}  // namespace korvel::desktop
