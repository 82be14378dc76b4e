#include "desktop/signal_watch.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace korvel::desktop {
namespace {

using namespace std::chrono_literals;

struct RestartEnd {
  // The status waitpid gave; nothing when the program did not end within the bound (it was killed).
  std::optional<int> status;
  std::string marks;
};

// Runs the restarting program (tests/fixtures/signals/restart_program.cpp), sends it SIGTERM
// `delay` after it wrote the letter `after` (each time `times`), and waits for its end.
RestartEnd run_restart(char after, std::chrono::microseconds delay, int times = 1) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::fcntl(ends[1], F_SETFD, 0);
    const std::string fd = std::to_string(ends[1]);
    std::vector<char*> arguments{const_cast<char*>(KORVEL_SIGNAL_RESTART), const_cast<char*>(fd.c_str()), nullptr};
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
  for (int i = 0; i < times; ++i) ::kill(pid, SIGTERM);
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

// A SIGTERM at any moment of a restart ends the program, the one before the exec or the one
// started again: none is lost in between, and none ends a thread or the process by its default
// action. Each moment is met at once after its step and a little later, inside the next.
TEST(SignalWatchTest, ASigtermAtAnyMomentOfARestartEndsTheProgram) {
  struct Moment {
    const char* name;
    char after;
  };
  for (const Moment moment : {Moment{"before the watch starts", 'b'}, Moment{"while the watch reads", 'w'},
                              Moment{"as the loop ends, before the stop", 'l'}, Moment{"after the stop", 's'},
                              Moment{"at the exec", 'x'}, Moment{"as the image started again begins", 'n'},
                              Moment{"once the image started again reads", 'r'}}) {
    for (const std::chrono::microseconds delay : {0us, 20us, 200us}) {
      SCOPED_TRACE(std::string(moment.name) + ", " + std::to_string(delay.count()) + " µs after");
      const RestartEnd ending = run_restart(moment.after, delay);
      ASSERT_TRUE(ending.status) << "the signal was lost; steps: " << ending.marks;
      EXPECT_TRUE(WIFEXITED(*ending.status) && WEXITSTATUS(*ending.status) == 0)
          << "status " << *ending.status << "; steps: " << ending.marks;
    }
  }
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

// A stopped watch reads nothing more: the signal stays pending for the process (which the exec of
// a restart carries over), and no thread is ended by it.
TEST(SignalWatchTest, AfterTheStopASignalStaysPendingForTheProcess) {
  EXPECT_EXIT(
      {
        int heard = 0;
        SignalWatch watch;
        watch.start([&heard](int signal) { heard = signal; });
        watch.stop();
        std::thread other([] { std::this_thread::sleep_for(100ms); });
        ::kill(::getpid(), SIGTERM);
        other.join();
        sigset_t pending;
        sigpending(&pending);
        std::_Exit(heard == 0 && sigismember(&pending, SIGTERM) ? 42 : 1);
      },
      ::testing::ExitedWithCode(42), "");
}

}  // namespace
}  // namespace korvel::desktop
