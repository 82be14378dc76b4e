/*
 * Checks the outcomes of with_timeout: a result in time, nothing after the limit, the operation's
 * own exception, and a value that arrives despite cancellation. Operations with a result give an
 * optional, those without one give a bool. The limits are 5s where the operation should win and
 * 20ms where it should lose.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>

#include <boost/system/system_error.hpp>

#include "support/async/notify.hpp"
#include "support/async/timeout.hpp"
#include "test_support/async_run.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using korvel::support::async::Notify;
using korvel::support::async::with_timeout;
using korvel::test_support::run_async;
using korvel::test_support::yield_now;

asio::awaitable<int> seven_soon() {
  co_await yield_now();
  co_return 7;
}

// Waits for a notification that never comes; `alive` tells when its frame is gone.
asio::awaitable<int> never(std::shared_ptr<int> /*alive*/) {
  Notify nobody;
  co_await nobody.notified();
  co_return 1;
}

TEST(WithTimeout, GivesTheResultWhenTheOperationIsInTime) {
  auto result = run_async(with_timeout(seven_soon(), 5s));
  EXPECT_EQ(result, 7);
}

TEST(WithTimeout, GivesNothingAndEndsTheOperationWhenTheLimitPasses) {
  auto alive = std::make_shared<int>();
  // The only owning pointer moves into the coroutine's parameter, so this weak pointer expires
  // exactly when that frame is destroyed.
  std::weak_ptr<int> frame = alive;
  auto result = run_async(with_timeout(never(std::move(alive)), 20ms));
  EXPECT_EQ(result, std::nullopt);
  EXPECT_TRUE(frame.expired()) << "the cancelled operation was left behind";
}

asio::awaitable<void> finish_soon(bool& finished) {
  co_await yield_now();
  finished = true;
}

TEST(WithTimeout, TellsWhetherAnOperationWithoutAResultFinished) {
  bool finished = false;
  run_async([&]() -> asio::awaitable<void> {
    bool in_time = co_await with_timeout(finish_soon(finished), 5s);
    Notify nobody;
    bool waited_out = co_await with_timeout(nobody.notified(), 20ms);
    EXPECT_TRUE(in_time);
    EXPECT_FALSE(waited_out);
  }());
  EXPECT_TRUE(finished);
}

// Throws after a yield, so the exception leaves a coroutine that has already been suspended once.
asio::awaitable<int> fail_soon() {
  co_await yield_now();
  throw std::runtime_error("broken pipe");
}

TEST(WithTimeout, PassesOnTheOperationsOwnFailure) {
  EXPECT_THROW(run_async(with_timeout(fail_soon(), 5s)), std::runtime_error);
}

// Finishes with a value even though it was cancelled: such a value must not be thrown away.
asio::awaitable<int> finish_despite_cancellation() {
  // Cancelling the wait surfaces as a system_error; catching it lets the coroutine go on to its
  // normal return.
  try {
    Notify nobody;
    co_await nobody.notified();
  } catch (const boost::system::system_error&) {
  }
  co_return 3;
}

TEST(WithTimeout, KeepsAResultDeliveredAfterTheLimitPassed) {
  auto result = run_async(with_timeout(finish_despite_cancellation(), 20ms));
  // The limit did pass, yet the answer is 3 and not nullopt: an empty result means that no value
  // came, not merely that time ran out.
  EXPECT_EQ(result, 3);
}

}  // namespace
