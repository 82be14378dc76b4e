#include "server/http/limits.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <vector>

namespace korvel::server::http {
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

}  // namespace
}  // namespace korvel::server::http
