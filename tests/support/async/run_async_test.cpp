/*
 * Checks that run_async, given a wait on a Notify that nobody signals, throws std::runtime_error
 * once its 100ms limit passes.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include "support/async/notify.hpp"
#include "test_support/async_run.hpp"

namespace {

using namespace std::chrono_literals;
using korvel::support::async::Notify;
using korvel::test_support::AsyncRunOptions;
using korvel::test_support::run_async;

TEST(RunAsync, FailsInsteadOfHangingWhenTheTaskNeverFinishes) {
  Notify nobody;
  EXPECT_THROW(run_async(nobody.notified(), AsyncRunOptions{.limit = 100ms}), std::runtime_error);
}

}  // namespace
