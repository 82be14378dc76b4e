/*
 * Races SteadyRunTimer against a time limit, to show that a huge wait keeps waiting and a short
 * one ends.
 */
#include <chrono>

#include <gtest/gtest.h>

#include "application/action_service/run_ports.hpp"
#include "support/async/timeout.hpp"
#include "test_support/async_run.hpp"

namespace korvel::application::action_service {
namespace {

using namespace std::chrono_literals;

boost::asio::awaitable<bool> finishes_within(std::chrono::nanoseconds wait, std::chrono::milliseconds limit) {
  SteadyRunTimer timer;
  co_return co_await support::async::with_timeout(timer.wait(wait), limit);
}

TEST(SteadyRunTimer, AWaitBeyondTheClocksRangeSaturatesInsteadOfWrappingToNoWait) {
  // A deadline that wrapped into the past would end the wait at once and give true within the 20
  // ms.
  EXPECT_FALSE(test_support::run_async(finishes_within(std::chrono::nanoseconds::max(), 20ms)));
  EXPECT_TRUE(test_support::run_async(finishes_within(1ms, 5s)));
}

}  // namespace
}  // namespace korvel::application::action_service
