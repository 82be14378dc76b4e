#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "support/async/channel.hpp"
#include "support/async/mutex.hpp"
#include "support/async/oneshot.hpp"
#include "support/async/strand.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using korvel::support::async::AsyncMutex;
using korvel::support::async::Channel;
using korvel::support::async::make_oneshot;

// Where and when a waiter resumed, against the handler that let it go.
struct Sighting {
  std::thread::id releaser;
  std::thread::id waiter;
  bool releaser_done_first = false;
};

// A primitive with one waiter parked on it, and the call that lets the waiter go.
struct Parked {
  std::function<asio::awaitable<void>()> wait;
  std::function<void()> release;
};

Parked parked_on_mutex() {
  auto mutex = std::make_shared<AsyncMutex>();
  auto holder = std::make_shared<std::optional<AsyncMutex::Guard>>(mutex->try_lock());
  return Parked{[mutex]() -> asio::awaitable<void> { auto guard = co_await mutex->lock(); },
                [holder] { holder->reset(); }};
}

Parked parked_on_oneshot() {
  auto [sender, receiver] = make_oneshot<int>();
  auto tx = std::make_shared<decltype(sender)>(std::move(sender));
  auto rx = std::make_shared<decltype(receiver)>(std::move(receiver));
  return Parked{[rx]() -> asio::awaitable<void> { (void)co_await rx->receive(); }, [tx] { (void)tx->send(7); }};
}

Parked parked_on_channel() {
  Channel<int> channel;
  return Parked{[channel]() -> asio::awaitable<void> { (void)co_await channel.receive(); },
                [channel] { (void)channel.send(7); }};
}

asio::awaitable<void> wait_and_note(const Parked& parked, Sighting& seen, const std::atomic<bool>& releaser_done,
                                    std::promise<void>& resumed) {
  co_await parked.wait();
  seen.waiter = std::this_thread::get_id();
  seen.releaser_done_first = releaser_done.load();
  resumed.set_value();
}

// A wake-up from a handler of the runtime is that handler's continuation: the waiter runs on the
// same thread once the handler is over, and no other thread is woken to run it meanwhile (the
// handler goes on for a while after letting it go, long enough for another thread to take it).
TEST(ParkedWait, ResumesOnTheThreadThatLetItGoOnceItsHandlerIsOver) {
  struct Case {
    const char* name;
    std::function<Parked()> make;
    bool on_strand;
  };
  const std::vector<Case> cases{{"mutex", parked_on_mutex, false},
                                {"mutex, waiter on a strand", parked_on_mutex, true},
                                {"one-shot", parked_on_oneshot, false},
                                {"channel", parked_on_channel, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    auto guard = asio::make_work_guard(io);
    Parked parked = c.make();
    Sighting seen;
    std::atomic<bool> releaser_done = false;
    std::promise<void> resumed;

    asio::any_io_executor waiter_executor = io.get_executor();
    if (c.on_strand) waiter_executor = korvel::support::async::new_strand(io.get_executor());
    asio::co_spawn(waiter_executor, wait_and_note(parked, seen, releaser_done, resumed), asio::detached);

    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back([&io] { io.run(); });
    std::this_thread::sleep_for(20ms);  // the waiter parks
    asio::post(io, [&] {
      seen.releaser = std::this_thread::get_id();
      parked.release();
      std::this_thread::sleep_for(30ms);
      releaser_done = true;
    });
    EXPECT_EQ(resumed.get_future().wait_for(5s), std::future_status::ready);
    guard.reset();
    io.stop();
    for (auto& thread : threads) thread.join();

    EXPECT_EQ(seen.waiter, seen.releaser) << "another thread was woken to run the waiter";
    EXPECT_TRUE(seen.releaser_done_first) << "the waiter ran before the handler that let it go was over";
  }
}

}  // namespace
