/*
 * Runs the same three steps through a plain function and through a coroutine, and expects the
 * early-return macros to behave alike in both. Steps decides which step fails and records which
 * ones ran, so a case checks both the result and that nothing ran after the failure.
 */
#include "support/try.hpp"

#include <gtest/gtest.h>

#include <expected>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "test_support/async_run.hpp"

namespace {

using korvel::test_support::run_async;
using Outcome = std::expected<int, std::string>;

// Three steps; `failing` (1-based, 0 for none) fails with its own error. `ran` records the steps run.
struct Steps {
  int failing = 0;
  std::vector<int> ran;

  // The step is recorded before it can fail, so a failure at 2 leaves ran as {1, 2}.
  Outcome step(int n) {
    ran.push_back(n);
    if (n == failing) return std::unexpected("step " + std::to_string(n));
    return n * 10;
  }
  std::expected<void, std::string> check(int n) {
    auto done = step(n);
    if (!done) return std::unexpected(done.error());
    return {};
  }
  boost::asio::awaitable<Outcome> step_later(int n) { co_return step(n); }
  boost::asio::awaitable<std::expected<void, std::string>> check_later(int n) { co_return check(n); }
};

// With no failure first is 10, both is (10, 0) and third is 30, so the result is 40. The check in
// the middle has a different value type, and only its error passes into Outcome.
Outcome plain_chain(Steps& steps) {
  KORVEL_TRY(first, steps.step(1));
  KORVEL_CHECK(steps.check(2));
  // A type with a comma in it is one argument.
  KORVEL_TRY(both, std::expected<std::pair<int, int>, std::string>(std::pair(*first, 0)));
  KORVEL_TRY(third, steps.step(3));
  return both->first + *third;
}

// A coroutine may not use a plain return, hence the separate macros. It keeps only a reference to
// steps, which must outlive the awaiting.
boost::asio::awaitable<Outcome> coroutine_chain(Steps& steps) {
  KORVEL_CO_TRY(first, co_await steps.step_later(1));
  KORVEL_CO_CHECK(co_await steps.check_later(2));
  KORVEL_CO_TRY(both, std::expected<std::pair<int, int>, std::string>(std::pair(*first, 0)));
  KORVEL_CO_TRY(third, steps.step(3));
  co_return both->first + *third;
}

TEST(Try, TheFirstFailureEndsTheFunctionWithItsErrorUnchanged) {
  const struct {
    int failing;
    Outcome result;
    std::vector<int> ran;
  } cases[] = {
      {0, 40, {1, 2, 3}},
      {1, std::unexpected("step 1"), {1}},
      {2, std::unexpected("step 2"), {1, 2}},
      {3, std::unexpected("step 3"), {1, 2, 3}},
  };
  // Each chain gets its own Steps, because ran keeps growing across calls.
  for (const auto& c : cases) {
    Steps plain{c.failing, {}};
    EXPECT_EQ(plain_chain(plain), c.result) << c.failing;
    EXPECT_EQ(plain.ran, c.ran) << c.failing;

    Steps awaited{c.failing, {}};
    EXPECT_EQ(run_async(coroutine_chain(awaited), {.threads = 1}), c.result) << c.failing;
    EXPECT_EQ(awaited.ran, c.ran) << c.failing;
  }
}

}  // namespace
