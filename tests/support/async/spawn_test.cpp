/*
 * Checks that an exception escaping a coroutine started with spawn_detached becomes one error
 * event with the task's name and the error text, and that a second task on the same io_context
 * still finishes. A table runs the check for a standard exception, a thrown int and a task that
 * succeeds.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include <boost/asio/io_context.hpp>

#include "support/async/spawn.hpp"
#include "support/log/capture.hpp"
#include "test_support/async_run.hpp"

namespace {

namespace asio = boost::asio;
using korvel::support::async::spawn_detached;
using korvel::support::log::Level;
using korvel::support::log::ScopedCapture;
using korvel::test_support::yield_now;

asio::awaitable<void> fail_with_runtime_error() {
  co_await yield_now();
  throw std::runtime_error("disk on fire");
}

// An int has no what() to report, so the log entry must fall back on a fixed text.
asio::awaitable<void> fail_with_int() {
  co_await yield_now();
  throw 42;
}

asio::awaitable<void> succeed() { co_await yield_now(); }

// Yields once more than the failing tasks, so it still has a turn to come when they throw.
asio::awaitable<void> set_flag(bool& flag) {
  co_await yield_now();
  co_await yield_now();
  flag = true;
}

TEST(SpawnDetached, LogsWhatEscapesTheTaskAndLetsTheOthersRun) {
  struct Case {
    const char* name;
    asio::awaitable<void> (*body)();
    const char* error;  // nullptr: nothing is logged
  };
  for (const Case& c : {Case{"usage report", fail_with_runtime_error, "disk on fire"},
                        Case{"odd thrower", fail_with_int, "unknown exception"},
                        Case{"quiet task", succeed, nullptr}}) {
    SCOPED_TRACE(c.name);
    // Made anew for each case and before the tasks start, so the count below covers this case
    // alone.
    ScopedCapture capture;
    asio::io_context context;
    bool other_finished = false;
    spawn_detached(context.get_executor(), c.body(), c.name);
    spawn_detached(context.get_executor(), set_flag(other_finished), "other");
    // Returns early once no work is left, which also marks the context as stopped. If the ten
    // seconds run out first, stopped() stays false.
    context.run_for(std::chrono::seconds(10));

    EXPECT_TRUE(context.stopped()) << "the tasks did not finish";
    EXPECT_TRUE(other_finished);
    auto events = capture.find("detached task failed", "support::async");
    if (c.error == nullptr) {
      EXPECT_TRUE(events.empty());
      continue;
    }
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, Level::error);
    EXPECT_EQ(events[0].field("task"), c.name);
    EXPECT_EQ(events[0].field("error"), c.error);
  }
}

}  // namespace
