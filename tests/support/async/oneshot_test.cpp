/*
 * Checks a channel that carries one value: a send reaches the receiver, a sender that dies unsent
 * ends the receive with nullopt, and a send is refused once a value was sent or the receiver is
 * gone. The tests move an end into a short-lived local to choose the moment it dies.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "support/async/oneshot.hpp"
#include "support/async/timeout.hpp"
#include "test_support/async_run.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using korvel::support::async::make_oneshot;
using korvel::support::async::OneShotSender;
using korvel::support::async::with_timeout;
using korvel::test_support::AsyncRunOptions;
using korvel::test_support::run_async;
using korvel::test_support::yield_now;

TEST(OneShot, DeliversTheValueSentFromAnotherThreadToAWaitingReceiver) {
  auto [tx, rx] = make_oneshot<std::string>();
  auto value = run_async([&rx = rx, &tx = tx]() -> asio::awaitable<std::optional<std::string>> {
    // The jthread joins when the coroutine's body ends, after the receive. The send may land
    // before or after the receiver starts to wait, and the value must arrive either way.
    std::jthread sender([tx = std::move(tx)]() mutable { EXPECT_TRUE(tx.send("ready")); });
    co_return co_await rx.receive();
  }());
  EXPECT_EQ(value, "ready");
}

TEST(OneShot, ASenderDroppedWithoutSendingGivesNothing) {
  struct Case {
    const char* name;
    bool receiver_waits_first;
  };
  for (const Case& c : {Case{"dropped before the receive", false}, Case{"dropped during the receive", true}}) {
    SCOPED_TRACE(c.name);
    auto [tx, rx] = make_oneshot<int>();
    auto value = run_async([&rx = rx, &tx = tx, &c]() -> asio::awaitable<std::optional<int>> {
      if (!c.receiver_waits_first) {
        auto gone = std::move(tx);
      } else {
        // On the single thread the yield lets the receive below start waiting before the sender is
        // dropped. The coroutine owns the sender through its parameter.
        asio::co_spawn(co_await asio::this_coro::executor,
                       [](OneShotSender<int> sender) -> asio::awaitable<void> {
                         co_await yield_now();
                         auto gone = std::move(sender);
                       }(std::move(tx)),
                       asio::detached);
      }
      co_return co_await rx.receive();
    }(), AsyncRunOptions{.threads = 1});
    EXPECT_EQ(value, std::nullopt);
  }
}

TEST(OneShot, SendsOnlyOnceAndNotToAReceiverThatIsGone) {
  auto [tx, rx] = make_oneshot<int>();
  EXPECT_TRUE(tx.send(1));
  EXPECT_FALSE(tx.send(2));

  auto [tx2, rx2] = make_oneshot<int>();
  { auto gone = std::move(rx2); }
  EXPECT_FALSE(tx2.send(3));
}

TEST(OneShot, WaitsWithATimeoutWithoutLosingALaterValue) {
  auto [tx, rx] = make_oneshot<int>();
  run_async([&rx = rx, &tx = tx]() -> asio::awaitable<void> {
    // The time limit ends this receive but not the channel, so the same receiver is used again
    // below.
    auto early = co_await with_timeout(rx.receive(), 20ms);
    EXPECT_FALSE(early) << "the timeout did not fire";
    tx.send(9);
    auto late = co_await with_timeout(rx.receive(), 5s);
    // The outer optional tells whether the receive was in time, the inner one whether a value
    // came: 9 needs both filled.
    EXPECT_EQ(late, std::optional<std::optional<int>>(9));
  }());
}

}  // namespace
