#include "support/log/limit.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/log/capture.hpp"

namespace korvel::support::log {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct FakeClock {
  Clock::time_point now{};
  RepeatLimiter::Clock get() {
    return [this] { return now; };
  }
};

TEST(RepeatLimiter, WritesOnceAWindowPerKeyAndCountsWhatItDropped) {
  FakeClock clock;
  RepeatLimiter limiter(1s, 100, clock.get());
  EXPECT_EQ(limiter.admit("a"), std::optional<std::uint64_t>(0));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(limiter.admit("a"), std::nullopt);
  // Another peer or message is not held back by the first.
  EXPECT_EQ(limiter.admit("b"), std::optional<std::uint64_t>(0));
  clock.now += 999ms;
  EXPECT_EQ(limiter.admit("a"), std::nullopt);
  clock.now += 1ms;
  EXPECT_EQ(limiter.admit("a"), std::optional<std::uint64_t>(6));
  // The count starts again from the one just written.
  EXPECT_EQ(limiter.admit("a"), std::nullopt);
  clock.now += 1s;
  EXPECT_EQ(limiter.admit("a"), std::optional<std::uint64_t>(1));
  clock.now += 5s;
  EXPECT_EQ(limiter.admit("a"), std::optional<std::uint64_t>(0));
}

TEST(RepeatLimiter, KeepsAtMostItsBoundOfKeysAndNeverDropsANewKeysFirstEvent) {
  FakeClock clock;
  RepeatLimiter limiter(1s, 2, clock.get());
  ASSERT_TRUE(limiter.admit("a"));
  ASSERT_TRUE(limiter.admit("b"));
  // Full with live keys: a new key is written every time, untracked.
  EXPECT_EQ(limiter.admit("c"), std::optional<std::uint64_t>(0));
  EXPECT_EQ(limiter.admit("c"), std::optional<std::uint64_t>(0));
  EXPECT_EQ(limiter.admit("a"), std::nullopt);
  // Once the old keys' windows passed they make room, and the new key is limited again.
  clock.now += 1s;
  EXPECT_EQ(limiter.admit("c"), std::optional<std::uint64_t>(0));
  EXPECT_EQ(limiter.admit("c"), std::nullopt);
}

TEST(EmitLimited, DropsTheRepeatsOfOnePeersEventButNotAnotherPeers) {
  ScopedCapture capture;
  for (int i = 0; i < 3; ++i) {
    KLOG_LIMITED("10.0.0.1", warn, "test::limit", "Refused", {{"peer", "10.0.0.1:1"}});
    KLOG_LIMITED("10.0.0.2", warn, "test::limit", "Refused", {{"peer", "10.0.0.2:1"}});
  }
  const std::vector<Event> events = capture.find("Refused", "test::limit");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].field("peer"), "10.0.0.1:1");
  EXPECT_EQ(events[1].field("peer"), "10.0.0.2:1");
  EXPECT_EQ(events[0].field("suppressed"), std::nullopt);
}

}  // namespace
}  // namespace korvel::support::log
