#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include "support/async/continuation.hpp"
#include "support/async/strand.hpp"

namespace {

namespace asio = boost::asio;
using korvel::support::async::as_continuation;
using korvel::support::async::running_strand;
using Socket = asio::local::stream_protocol::socket;

constexpr auto awaited = as_continuation(asio::as_tuple(asio::use_awaitable));

// Writes on a strand of a runtime with several threads, each write marked; every step must
// resume on the strand, since the strand is all that keeps the socket's operations apart.
asio::awaitable<std::vector<bool>> write_on_strand(Socket& socket, asio::any_io_executor strand, std::string text,
                                                   int writes) {
  std::vector<bool> on_strand;
  for (int i = 0; i < writes; ++i) {
    auto [ec, n] = co_await asio::async_write(socket, asio::buffer(text), awaited);
    if (ec || n != text.size()) co_return std::vector<bool>{};
    on_strand.push_back(running_strand(strand));
  }
  co_return on_strand;
}

// The marked completion brings the operation's results and resumes the coroutine where its own
// executor says: on its strand, for writes the kernel takes at once as for every other.
TEST(AsContinuation, DeliversTheResultsOnTheCoroutinesStrand) {
  asio::io_context io;
  Socket writer(io);
  Socket reader(io);
  asio::local::connect_pair(writer, reader);
  const asio::any_io_executor strand = korvel::support::async::new_strand(io.get_executor());
  auto done = asio::co_spawn(strand, write_on_strand(writer, strand, "pressed", 50), asio::use_future);

  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&io] { io.run(); });
  const std::vector<bool> on_strand = done.get();
  for (auto& thread : threads) thread.join();

  ASSERT_EQ(on_strand.size(), 50u);
  for (const bool on : on_strand) EXPECT_TRUE(on);
  std::array<char, 7 * 50> all{};
  EXPECT_EQ(asio::read(reader, asio::buffer(all)), all.size());
  EXPECT_EQ(std::string(all.data(), 7), "pressed");
}

// The operation still hears its handler's cancellation slot: a read that nothing will ever
// complete ends when it is cancelled.
TEST(AsContinuation, KeepsTheHandlersCancellationSlot) {
  asio::io_context io;
  Socket idle(io);
  Socket peer(io);
  asio::local::connect_pair(idle, peer);
  asio::cancellation_signal cancel;
  std::array<char, 1> byte{};
  std::atomic<bool> aborted = false;
  asio::async_read(idle, asio::buffer(byte),
                   as_continuation(asio::bind_cancellation_slot(cancel.slot(), [&](boost::system::error_code ec,
                                                                                    std::size_t) {
                     aborted = ec == asio::error::operation_aborted;
                   })));
  io.poll();
  cancel.emit(asio::cancellation_type::terminal);
  io.run();
  EXPECT_TRUE(aborted);
}

}  // namespace
