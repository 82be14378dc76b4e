/*
 * Exercises Channel by polling, from coroutines and from real sender threads, looking at order,
 * wake-ups, closing and timeouts. Copies of a channel share one queue, so tasks and threads take
 * theirs by value while the test keeps using its own. Where an expectation depends on who runs
 * next, the test uses one thread and passes the turn with yield_now; elsewhere scheduling is left
 * free and the checks are on totals or on the order within one sender.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "support/async/channel.hpp"
#include "support/async/timeout.hpp"
#include "test_support/async_run.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using korvel::support::async::Channel;
using korvel::support::async::with_timeout;
using korvel::test_support::AsyncRunOptions;
using korvel::test_support::join_all;
using korvel::test_support::run_async;
using korvel::test_support::yield_now;

TEST(Channel, TryReceiveTakesOnlyWhatIsWaitingInOrder) {
  Channel<int> channel;
  EXPECT_EQ(channel.try_receive(), std::nullopt);
  channel.send(1);
  channel.send(2);
  EXPECT_EQ(channel.try_receive(), 1);
  channel.close();
  // What was sent before the close is still given; then nothing.
  EXPECT_EQ(channel.try_receive(), 2);
  EXPECT_EQ(channel.try_receive(), std::nullopt);
}

TEST(Channel, EmplaceBuildsTheValueInTheSendOrderAndAClosedChannelLeavesTheArgumentsAlone) {
  Channel<std::variant<std::string, std::shared_ptr<int>>> channel;
  channel.send(std::string("first"));
  // The arguments go to the string's constructor, so three times 'x' gives "xxx".
  EXPECT_TRUE(channel.emplace(std::in_place_type<std::string>, 3, 'x'));
  auto kept = std::make_shared<int>(7);
  // Passed as an lvalue, so the test keeps its own pointer to compare with the received one.
  EXPECT_TRUE(channel.emplace(kept));
  EXPECT_EQ(std::get<std::string>(*channel.try_receive()), "first");
  EXPECT_EQ(std::get<std::string>(*channel.try_receive()), "xxx");
  EXPECT_EQ(std::get<std::shared_ptr<int>>(*channel.try_receive()), kept);
  channel.close();
  // Nothing is built from a refused emplace, so even a moved argument is still whole.
  EXPECT_FALSE(channel.emplace(std::move(kept)));
  // std::move is only a cast; had a value been built from it, this pointer would now be null.
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(*kept, 7);
}

// Ends once the channel is closed and drained. It writes through a reference, so the caller must
// close the channel and let this finish before the vector goes away.
asio::awaitable<void> collect(Channel<int> in, std::vector<int>& out) {
  while (auto value = co_await in.receive()) out.push_back(*value);
}

TEST(Channel, AQuietValueWaitsInItsOrderUntilASendOrTheBoundWakesTheReceiver) {
  run_async([]() -> asio::awaitable<void> {
    Channel<int> channel;
    const auto executor = co_await asio::this_coro::executor;
    std::vector<int> received;
    asio::co_spawn(executor, collect(channel, received), asio::detached);
    // Lets the collector reach its first receive; it must already be waiting for the quiet values
    // to prove anything.
    co_await yield_now();
    // The receiver waits; quiet values below the bound leave it waiting.
    EXPECT_TRUE(channel.emplace_quietly(3, 1));
    // The first argument is the bound: two values are waiting now, below 3, so the receiver sleeps
    // on.
    EXPECT_TRUE(channel.emplace_quietly(3, 2));
    co_await yield_now();
    EXPECT_TRUE(received.empty());
    // A plain send wakes it, and it takes what waited before that send first.
    channel.send(3);
    co_await yield_now();
    EXPECT_EQ(received, (std::vector<int>{1, 2, 3}));
    // The bound wakes it too.
    EXPECT_TRUE(channel.emplace_quietly(2, 4));
    co_await yield_now();
    // Only the 4 is waiting, one below the bound of 2; the 5 sent next reaches it and both are
    // taken.
    EXPECT_EQ(received.size(), 3u);
    EXPECT_TRUE(channel.emplace_quietly(2, 5));
    co_await yield_now();
    EXPECT_EQ(received, (std::vector<int>{1, 2, 3, 4, 5}));
    // A quiet value waiting at the close is still received; after it, nothing is taken.
    EXPECT_TRUE(channel.emplace_quietly(8, 6));
    channel.close();
    co_await yield_now();
    EXPECT_EQ(received, (std::vector<int>{1, 2, 3, 4, 5, 6}));
    EXPECT_FALSE(channel.emplace_quietly(1, 7));
  }(), AsyncRunOptions{.threads = 1});
}

TEST(Channel, DeliversEveryValueOfEverySenderThreadInItsSendOrder) {
  constexpr int senders = 4;
  constexpr int per_sender = 2000;
  Channel<std::pair<int, int>> channel;
  std::vector<std::vector<int>> received(senders);
  run_async([&]() -> asio::awaitable<void> {
    std::vector<std::jthread> threads;
    for (int s = 0; s < senders; ++s) {
      // The channel and the index are copied into the thread, because the loop variable changes
      // while the threads run.
      threads.emplace_back([channel, s] {
        for (int i = 0; i < per_sender; ++i) channel.send({s, i});
      });
    }
    // The channel is never closed here, so the loop ends by count: 4 senders times 2000 values are
    // 8000 receives.
    for (int n = 0; n < senders * per_sender; ++n) {
      auto value = co_await channel.receive();
      if (!value) break;
      received[value->first].push_back(value->second);
    }
  }());
  for (int s = 0; s < senders; ++s) {
    // Checked first, since the loop below indexes up to per_sender. Nothing is expected about how
    // values of different senders interleave.
    ASSERT_EQ(received[s].size(), static_cast<std::size_t>(per_sender));
    for (int i = 0; i < per_sender; ++i) ASSERT_EQ(received[s][i], i) << "sender " << s;
  }
}

asio::awaitable<void> echo(Channel<int> in, Channel<int> out) {
  while (auto value = co_await in.receive()) out.send(*value + 1);
}

TEST(Channel, NoWakeUpIsLostBetweenTwoTasksOnDifferentThreads) {
  // Every round trip makes a receiver wait while the other side sends: a lost wake-up stalls it.
  run_async([]() -> asio::awaitable<void> {
    Channel<int> ping;
    Channel<int> pong;
    asio::co_spawn(co_await asio::this_coro::executor, echo(ping, pong), asio::detached);
    int value = 0;
    for (int round = 0; round < 3000; ++round) {
      ping.send(value);
      // Each trip adds one, so 3000 rounds end at 3000. A receive that gave nothing would set the
      // value back to -1 and the sum would fall short.
      value = (co_await pong.receive()).value_or(-1);
    }
    // Ends the echo task, which would otherwise wait for another value.
    ping.close();
    EXPECT_EQ(value, 3000);
  }());
}

TEST(Channel, AWaitingReceiverSeesTheClose) {
  run_async([]() -> asio::awaitable<void> {
    Channel<int> channel;
    auto executor = co_await asio::this_coro::executor;
    // The lambda captures nothing and takes the channel as a parameter: parameters live in the
    // coroutine's frame, while captures would die with the lambda at the end of this statement.
    asio::co_spawn(executor, [](Channel<int> c) -> asio::awaitable<void> {
      co_await yield_now();
      c.close();
    }(channel), asio::detached);
    auto value = co_await channel.receive();  // waits: the closer runs only once this suspends
    EXPECT_EQ(value, std::nullopt);
    EXPECT_FALSE(channel.send(1));
    EXPECT_TRUE(channel.is_closed());
  }(), AsyncRunOptions{.threads = 1});
}

TEST(Channel, ValuesSentBeforeTheCloseAreStillReceived) {
  run_async([]() -> asio::awaitable<void> {
    Channel<int> channel;
    channel.send(1);
    channel.send(2);
    channel.close();
    std::vector<std::optional<int>> received;
    // One receive more than there are values, so the third shows the close.
    for (int i = 0; i < 3; ++i) received.push_back(co_await channel.receive());
    EXPECT_EQ(received, (std::vector<std::optional<int>>{1, 2, std::nullopt}));
  }());
}

TEST(Channel, ClosingAndClearingDropsTheValuesNotReceived) {
  run_async([]() -> asio::awaitable<void> {
    Channel<std::shared_ptr<int>> channel;
    auto value = std::make_shared<int>(1);
    channel.send(value);
    channel.send(value);
    channel.close_and_clear();
    // Back to the test's own reference, so both copies were dropped by the call itself, not later
    // with the channel.
    EXPECT_EQ(value.use_count(), 1);
    EXPECT_FALSE(channel.send(value));
    const auto received = co_await channel.receive();
    EXPECT_EQ(received, std::nullopt);
  }());
}

TEST(Channel, AReceiveThatTimedOutTakesNothing) {
  run_async([]() -> asio::awaitable<void> {
    Channel<int> channel;
    auto nothing = co_await with_timeout(channel.receive(), 20ms);
    EXPECT_FALSE(nothing);
    // If the timed-out receive were still registered, it could swallow this value and leave the
    // next receive waiting.
    channel.send(5);
    auto later = co_await with_timeout(channel.receive(), 5s);
    // The outer optional tells whether the time sufficed, the inner one is what receive() gave.
    EXPECT_EQ(later, std::optional<std::optional<int>>(5));
  }());
}

TEST(Channel, CompetingReceiversShareTheValuesWithoutLosingAny) {
  constexpr int values = 4000;
  Channel<int> channel;
  std::vector<int> counts(4, 0);
  run_async([&]() -> asio::awaitable<void> {
    std::vector<asio::awaitable<void>> tasks;
    // Each task increments an int of its own, so the counts need no lock; they are summed after
    // all tasks have ended.
    for (int& count : counts) {
      tasks.push_back([](Channel<int> c, int& n) -> asio::awaitable<void> {
        while (co_await c.receive()) ++n;
      }(channel, count));
    }
    std::jthread sender([channel] {
      for (int i = 0; i < values; ++i) channel.send(i);
      // The close ends all four receive loops; without it join_all would never return.
      channel.close();
    });
    co_await join_all(std::move(tasks));
  }());
  int total = 0;
  for (int n : counts) total += n;
  EXPECT_EQ(total, values);
}

}  // namespace
