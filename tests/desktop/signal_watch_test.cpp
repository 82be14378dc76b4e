#include "desktop/signal_watch.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace korvel::desktop {
namespace {

using namespace std::chrono_literals;

constexpr unsigned long long termination = (1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1));

// The signals of a line of /proc/.../status, e.g. "SigBlk:"; nothing once the thread has ended.
std::optional<unsigned long long> signals_in(const std::filesystem::path& status, std::string_view field) {
  std::ifstream in(status);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(field)) return std::stoull(line.substr(field.size()), nullptr, 16);
  }
  return std::nullopt;
}

// In a process of its own (the exec a restart ends in would end the test's threads the same way):
// threads busy, waiting in a read, sleeping, blocking every signal, and one that starts threads all
// the while. Once the watch has stopped and quiesce() returned, none of them takes a SIGTERM any
// more: it stays pending for the process, for the exec to carry over.
TEST(SignalWatchTest, AfterTheQuiesceNoThreadTakesASigtermAndItWaitsForTheProcess) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer runs a handler late, on a copy of the context it returns to";
#endif
  EXPECT_EXIT(
      {
        SignalWatch watch;
        std::atomic<bool> done{false};
        int ends[2];
        if (::pipe(ends) != 0) std::_Exit(1);
        std::vector<std::thread> threads;
        threads.emplace_back([&] {
          while (!done) {
          }
        });
        threads.emplace_back([&] {
          char byte = 0;
          (void)!::read(ends[0], &byte, 1);
        });
        threads.emplace_back([&] {
          while (!done) std::this_thread::sleep_for(1ms);
        });
        threads.emplace_back([&] {
          sigset_t all;
          sigfillset(&all);
          ::pthread_sigmask(SIG_SETMASK, &all, nullptr);
          while (!done) std::this_thread::sleep_for(1ms);
        });
        threads.emplace_back([&] {
          while (!done) std::thread([] {}).join();
        });
        std::this_thread::sleep_for(20ms);

        watch.stop();
        if (!SignalWatch::quiesce(10s)) std::_Exit(2);
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
          // A thread that ended since the listing has no status to read.
          const std::optional<unsigned long long> blocked = signals_in(task.path() / "status", "SigBlk:");
          if (blocked && (*blocked & termination) != termination) std::_Exit(3);
        }
        ::kill(::getpid(), SIGTERM);
        std::this_thread::sleep_for(50ms);
        // Taken by a thread, it would have been passed on to this one.
        if ((signals_in("/proc/self/status", "ShdPnd:").value_or(0) & (1ull << (SIGTERM - 1))) == 0) std::_Exit(4);
        if ((signals_in("/proc/thread-self/status", "SigPnd:").value_or(0) & (1ull << (SIGTERM - 1))) != 0) std::_Exit(5);
        done = true;
        (void)!::write(ends[1], "x", 1);
        for (auto& thread : threads) thread.join();
        std::_Exit(42);
      },
      ::testing::ExitedWithCode(42), "");
}

}  // namespace
}  // namespace korvel::desktop
