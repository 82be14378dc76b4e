#include "server/handlers/new_client_limit.hpp"

#include <gtest/gtest.h>

#include "server/session/fakes.hpp"

namespace korvel::server::handlers {
namespace {

TEST(NewClientLimit, CountsEachAddressApartInASlidingWindowAndLeavesLoopbackAlone) {
  auto clock = std::make_shared<session::testing::ManualClock>();
  NewClientLimit limit(clock, 3, std::chrono::milliseconds(1000));
  struct Step {
    std::uint64_t at;
    const char* address;
    bool taken;
  };
  const std::vector<Step> steps = {
      {0, "10.0.0.5", true},     {400, "10.0.0.5", true},  {800, "10.0.0.5", true},
      {900, "10.0.0.5", false},  // three within the second already
      {900, "10.0.0.6", true},   // another address has its own places
      {1000, "10.0.0.5", true},  // the first one has left the window
      {1001, "10.0.0.5", false}, {1400, "10.0.0.5", true},
      {1400, "127.0.0.1", true}, {1400, "127.0.0.1", true}, {1400, "127.0.0.1", true},
      {1400, "::1", true},       {1400, "127.0.0.1", true},  // this machine is not counted
  };
  for (const Step& step : steps) {
    clock->now = step.at;
    EXPECT_EQ(limit.try_take(step.address), step.taken) << step.address << " at " << step.at;
  }
}

}  // namespace
}  // namespace korvel::server::handlers
