#include "http/limits.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <vector>

namespace korvel::http {
namespace {

using Refusal = ConnectionCounter::Refusal;

TEST(ConnectionCounter, CapsEachNetworkAddressAndTheTotalButNotLoopbackPeersAlone) {
  auto counter = ConnectionCounter::create(ConnectionCaps{.total = 6, .per_address = 2});
  std::vector<ConnectionCounter::Slot> held;
  const auto take = [&](std::string_view address) -> std::optional<Refusal> {
    ConnectionCounter::Taken taken = counter->take(address);
    if (!taken.slot) return taken.refusal;
    held.push_back(std::move(*taken.slot));
    return std::nullopt;
  };
  EXPECT_EQ(take("192.168.1.20"), std::nullopt);
  EXPECT_EQ(take("192.168.1.20"), std::nullopt);
  EXPECT_EQ(take("192.168.1.20"), Refusal::per_address);
  EXPECT_EQ(take("192.168.1.21"), std::nullopt);  // another address has its own count
  // Loopback peers are not held to the per-address cap, only to the total.
  EXPECT_EQ(take("127.0.0.1"), std::nullopt);
  EXPECT_EQ(take("127.0.0.1"), std::nullopt);
  EXPECT_EQ(take("::1"), std::nullopt);
  EXPECT_EQ(counter->open(), 6u);
  EXPECT_EQ(take("::1"), Refusal::total);
  EXPECT_EQ(take("192.168.1.22"), Refusal::total);

  // A connection that ends gives its slot back, to its address as well.
  held.erase(held.begin());
  EXPECT_EQ(counter->open(), 5u);
  EXPECT_EQ(take("192.168.1.20"), std::nullopt);
  held.clear();
  EXPECT_EQ(counter->open(), 0u);
}

TEST(ConnectionCounter, AtTheTotalCapTheOldestWaitingConnectionThatDidNotUpgradeMakesRoom) {
  auto counter = ConnectionCounter::create(ConnectionCaps{.total = 3, .per_address = 1});
  std::vector<int> closed;
  std::vector<ConnectionCounter::Slot> held;
  // Connection `n` waits for a request when `waiting`, and records its close.
  const auto take = [&](std::string_view address, int n, bool waiting) -> std::optional<Refusal> {
    ConnectionCounter::Taken taken = counter->take(address);
    if (!taken.slot) return taken.refusal;
    taken.slot->on_evict([&closed, n] { closed.push_back(n); });
    taken.slot->waiting(waiting);
    held.push_back(std::move(*taken.slot));
    return std::nullopt;
  };
  ASSERT_EQ(take("127.0.0.1", 0, false), std::nullopt);  // busy with a request
  ASSERT_EQ(take("127.0.0.1", 1, true), std::nullopt);
  ASSERT_EQ(take("192.168.1.20", 2, true), std::nullopt);
  held[1].upgraded();

  // The per-address cap refuses without closing anything.
  EXPECT_EQ(take("192.168.1.20", 3, true), Refusal::per_address);
  EXPECT_TRUE(closed.empty());

  // Full: the busy and the upgraded ones stay, the oldest waiting one goes, and its place (and its
  // address's) is free at once, before it has ended.
  EXPECT_EQ(take("192.168.1.21", 4, true), std::nullopt);
  EXPECT_EQ(closed, std::vector<int>{2});
  EXPECT_EQ(counter->open(), 3u);
  EXPECT_EQ(counter->evicted(), 1u);
  held.erase(held.begin() + 2);  // the closed connection ends: nothing is given back twice
  EXPECT_EQ(counter->open(), 3u);
  EXPECT_EQ(take("192.168.1.20", 5, false), std::nullopt);
  EXPECT_EQ(closed, (std::vector<int>{2, 4}));

  // Once nothing waits, a new connection is refused.
  EXPECT_EQ(take("::1", 6, true), Refusal::total);
  EXPECT_EQ(closed, (std::vector<int>{2, 4}));
  held.clear();
  EXPECT_EQ(counter->open(), 0u);
}

}  // namespace
}  // namespace korvel::http
