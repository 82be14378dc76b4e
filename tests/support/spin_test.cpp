#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/spin.hpp"

namespace {

using korvel::support::ShortMutex;
using korvel::support::take_spinning;

// Many threads at once on one lock: no two are ever inside together and no increment is lost,
// whether a taker got the lock while spinning or after sleeping on it.
TEST(SpinningLocks, EveryTakerHoldsTheLockAlone) {
  ShortMutex short_mutex;
  std::shared_mutex shared_mutex;
  struct Case {
    std::string name;
    std::function<void(const std::function<void()>&)> locked;
  } cases[] = {
      {"short mutex", [&](const std::function<void()>& inside) {
         std::lock_guard lock(short_mutex);
         inside();
       }},
      {"shared mutex taken whole", [&](const std::function<void()>& inside) {
         auto lock = take_spinning<std::unique_lock<std::shared_mutex>>(shared_mutex);
         inside();
       }},
  };
  constexpr int threads = 8;
  constexpr int rounds = 20'000;
  for (const Case& c : cases) {
    long counter = 0;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::vector<std::thread> takers;
    for (int t = 0; t < threads; ++t) {
      takers.emplace_back([&] {
        for (int i = 0; i < rounds; ++i) {
          c.locked([&] {
            if (inside.fetch_add(1) != 0) overlapped = true;
            ++counter;
            inside.fetch_sub(1);
          });
        }
      });
    }
    for (std::thread& taker : takers) taker.join();
    EXPECT_FALSE(overlapped) << c.name;
    EXPECT_EQ(counter, static_cast<long>(threads) * rounds) << c.name;
  }
}

// A lock still held once the spins are over is waited for, not skipped; readers share it.
TEST(SpinningLocks, ATakerWaitsForAHolderThatOutlastsTheSpinsAndReadersShare) {
  std::shared_mutex mutex;
  {
    auto reading = take_spinning<std::shared_lock<std::shared_mutex>>(mutex);
    std::thread other_reader([&] { auto also = take_spinning<std::shared_lock<std::shared_mutex>>(mutex); });
    other_reader.join();  // returns: a second reader does not wait for the first
  }

  auto held = take_spinning<std::unique_lock<std::shared_mutex>>(mutex);
  std::atomic<bool> taken{false};
  std::thread writer([&] {
    auto lock = take_spinning<std::unique_lock<std::shared_mutex>>(mutex);
    taken = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(taken);
  held.unlock();
  writer.join();
  EXPECT_TRUE(taken);
}

}  // namespace
