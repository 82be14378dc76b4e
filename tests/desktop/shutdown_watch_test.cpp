#include "desktop/shutdown_watch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace korvel::desktop {
namespace {

using namespace std::chrono_literals;

constexpr auto bound = 100ms;

// The end the watch would give the process, noted instead.
class Ending {
 public:
  std::function<void()> expiry() {
    return [this] { ++expiries_; };
  }
  std::function<void(int)> end() {
    return [this](int code) {
      std::lock_guard lock(mutex_);
      code_ = code;
      ended_.notify_all();
    };
  }
  // The code, once the process would have ended within `limit`.
  std::optional<int> within(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    ended_.wait_for(lock, limit, [this] { return code_.has_value(); });
    return code_;
  }
  int expiries() const { return expiries_.load(); }

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  std::optional<int> code_;
  std::atomic<int> expiries_{0};
};

TEST(ShutdownWatch, AnExitOfAnyPathThatDoesNotEndInTimeEndsTheProcessWith1) {
  Ending ending;
  constexpr auto longer = 1000ms;
  ShutdownWatch watch(longer, ending.expiry(), ending.end());
  const auto asked = std::chrono::steady_clock::now();
  watch.arm(false);
  // A later request does not start the count again (it would end at 1.8 s).
  std::this_thread::sleep_for(800ms);
  watch.arm(false);
  EXPECT_EQ(ending.within(5s), std::optional<int>(1));
  EXPECT_GE(std::chrono::steady_clock::now() - asked, longer);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 1600ms);
  EXPECT_EQ(ending.expiries(), 1);
}

TEST(ShutdownWatch, NothingEndsWithoutARequestOrOnceTheProgramGotToItsEnd) {
  Ending ending;
  {
    ShutdownWatch idle(bound, ending.expiry(), ending.end());
    EXPECT_EQ(ending.within(3 * bound), std::nullopt);
  }
  ShutdownWatch watch(bound, ending.expiry(), ending.end());
  watch.arm(false);
  watch.stop();
  watch.arm(true);
  EXPECT_EQ(ending.within(3 * bound), std::nullopt);
  EXPECT_EQ(ending.expiries(), 0);
}

TEST(ShutdownWatch, ACancelledExitStopsTheCountAndTheNextRequestStartsItAfresh) {
  Ending ending;
  // Long enough that the cancellation comes well within it on a busy machine.
  constexpr auto longer = 500ms;
  ShutdownWatch watch(longer, ending.expiry(), ending.end());
  watch.arm(false);
  std::this_thread::sleep_for(50ms);
  watch.disarm();
  EXPECT_EQ(ending.within(3 * longer), std::nullopt);
  const auto asked = std::chrono::steady_clock::now();
  watch.arm(false);
  EXPECT_EQ(ending.within(5s), std::optional<int>(1));
  EXPECT_GE(std::chrono::steady_clock::now() - asked, longer);
}

TEST(ShutdownWatch, ASignalsExitIsNotTakenBack) {
  Ending ending;
  ShutdownWatch watch(bound, ending.expiry(), ending.end());
  watch.arm(true);
  // The program's own request that follows the signal, then its cancellation.
  watch.arm(false);
  watch.disarm();
  EXPECT_EQ(ending.within(2s), std::optional<int>(1));
}

TEST(ShutdownWatch, WithoutAnEndOfItsOwnTheProcessEndsWithCode1) {
  EXPECT_EXIT(
      {
        ShutdownWatch watch(bound, [] {});
        watch.arm(false);
        std::this_thread::sleep_for(10s);
      },
      ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvel::desktop
