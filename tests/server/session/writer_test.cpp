/*
 * Drives a connection's outbound queue and the writer that empties it into a FakeSocket, whose
 * record shows texts, close frames and aborts in order. make_connection_channels yields a text
 * sender, a close sender and the outbox; the outbox moves into the writer, while the senders stay
 * with the test. Letting go of every sender is what allows a writer to end by itself, so the tests
 * choose with care which copies they reset. Later tests cover the queue's bounds, its overflow
 * warning, runtimes that end before the queue does, and wakes that are held back.
 */
#include "server/session/writer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include "server/session/fakes.hpp"
#include "support/async/spawn.hpp"
#include "support/async/timeout.hpp"
#include "support/log/capture.hpp"
#include "support/log/limit.hpp"
#include "test_support/async_run.hpp"

namespace korvel::server::session {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::FakeSocket;

state::ConnectionId some_id() { return state::ConnectionId::generate(); }

// One action before the writer starts. The signal has a default only so that a text step can leave
// it out; it is not read for those.
struct Step {
  enum Kind { queue_text, send_signal } kind;
  std::string text;
  state::CloseSignal signal = state::CloseSignal::PolicyViolation;
};

Step text(std::string t) { return Step{Step::queue_text, std::move(t)}; }
Step sig(state::CloseSignal s) { return Step{Step::send_signal, {}, s}; }

struct WriterCase {
  std::string name;
  std::vector<Step> queued;  // all queued before the writer runs; then every sender lets go
  std::vector<std::string> written;
};

// Takes both by value, so the socket and the outbox live in the coroutine until the writer is
// done.
boost::asio::awaitable<void> run_writer(std::shared_ptr<FakeSocket> socket, state::ConnectionOutbox outbox) {
  co_await run_connection_writer(std::move(socket), std::move(outbox));
}

TEST(ConnectionWriterTest, SendsTextsAndClosesByTheSignalsPriority) {
  // SessionReplaced and RevokedGrant discard what is queued, while PolicyViolation lets it go out
  // first. A later RevokedGrant overrides a waiting PolicyViolation, and a repeated signal adds no
  // second frame.
  const std::vector<WriterCase> cases = {
      {"texts only, then the end: no close frame", {text("a"), text("b")}, {"text:a", "text:b"}},
      {"replaced: the close overtakes queued texts",
       {text("a"), text("b"), sig(state::CloseSignal::SessionReplaced)},
       {"close:4001 SessionReplaced"}},
      {"revoked: likewise", {text("a"), sig(state::CloseSignal::RevokedGrant)}, {"close:4004 RevokedGrant"}},
      {"policy violation waits for the queued texts",
       {text("a"), sig(state::CloseSignal::PolicyViolation), text("b")},
       {"text:a", "text:b", "close:1008 PolicyViolation"}},
      {"policy violation, then revoked: closes at once with 4004",
       {text("a"), sig(state::CloseSignal::PolicyViolation), sig(state::CloseSignal::RevokedGrant)},
       {"close:4004 RevokedGrant"}},
      {"two policy violations behave like one",
       {sig(state::CloseSignal::PolicyViolation), sig(state::CloseSignal::PolicyViolation), text("a")},
       {"text:a", "close:1008 PolicyViolation"}},
  };
  for (const WriterCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto socket = std::make_shared<FakeSocket>();
    state::ConnectionChannels channels = state::make_connection_channels(some_id());
    for (const Step& step : c.queued) {
      // Every step must be accepted, even a text that follows a PolicyViolation: the signal alone
      // does not shut the queue.
      if (step.kind == Step::queue_text) {
        EXPECT_EQ(channels.outbound.send(step.text), state::Enqueue::queued);
      } else {
        EXPECT_TRUE(channels.close.send(step.signal));
      }
    }
    state::OutboundSender outbound = channels.outbound;  // a copy held elsewhere, let go below
    // If one sender stayed, the cases without an immediate close would leave the writer waiting
    // for more texts and the run would not end.
    channels.outbound.reset();
    channels.close.reset();
    outbound.reset();
    test_support::run_async(run_writer(socket, std::move(channels.outbox)));
    EXPECT_THAT(socket->written(), ElementsAreArray(c.written));
  }
}

// Sends the signal before the text and still expects the text to go out, since this close is put
// off until the queue can get no more.
boost::asio::awaitable<void> deferred_close_waits_for_every_sender(std::shared_ptr<FakeSocket> socket) {
  auto executor = co_await boost::asio::this_coro::executor;
  state::ConnectionChannels channels = state::make_connection_channels(some_id());
  // Lives until the coroutine returns. This one copy is enough to keep the queue open after the
  // other senders are reset.
  state::OutboundSender registry_copy = channels.outbound;
  auto writer = ConnectionWriter::start(executor, socket, std::move(channels.outbox));
  channels.close.send(state::CloseSignal::PolicyViolation);
  channels.outbound.send("last words");
  channels.outbound.reset();
  channels.close.reset();
  // A sender is still out there: the writer keeps waiting, and more texts still go out.
  const bool early = co_await writer->finish(std::chrono::milliseconds(30));
  // False means that the 30 ms passed with the writer still running. By then it has been cut off,
  // which the caller sees as an abort.
  EXPECT_FALSE(early);
}

TEST(ConnectionWriterTest, ADeferredCloseWaitsForEverySenderAndTheEndWaitsOnlySoLong) {
  auto socket = std::make_shared<FakeSocket>();
  test_support::run_async(deferred_close_waits_for_every_sender(socket));
  // The wait ran out: the transport was closed instead of the close frame being sent.
  EXPECT_THAT(socket->written(), ElementsAre("text:last words", "abort"));
}

// Awaits the same writer twice: the first wait runs out on the stuck send, the second shows that
// the writer really ended afterwards.
boost::asio::awaitable<void> stalled_peer(std::shared_ptr<FakeSocket> socket, bool* finished_in_time) {
  auto executor = co_await boost::asio::this_coro::executor;
  state::ConnectionChannels channels = state::make_connection_channels(some_id());
  auto writer = ConnectionWriter::start(executor, socket, std::move(channels.outbox));
  channels.outbound.send("never read");
  // With no sender left, the stuck send is the only thing that can still hold the writer.
  channels.outbound.reset();
  channels.close.reset();
  *finished_in_time = co_await writer->finish(std::chrono::milliseconds(30));
  // The abort made the stuck send fail, so the writer is gone now and the queue with it.
  const bool ended = co_await writer->finish(std::chrono::seconds(5));
  EXPECT_TRUE(ended);
}

TEST(ConnectionWriterTest, AStuckSendIsCutOffWhenTheWaitRunsOut) {
  auto socket = std::make_shared<FakeSocket>();
  socket->stall_sends = true;
  // Starts as true so that the false expected below can only have been set by the coroutine.
  bool finished_in_time = true;
  test_support::run_async(stalled_peer(socket, &finished_in_time));
  EXPECT_FALSE(finished_in_time);
  // The stalled text is missing because the peer never took it, and no close frame is tried after
  // the abort.
  EXPECT_THAT(socket->written(), ElementsAre("abort"));
}

// Stops a writer that has a reason to go on: a close is pending and a sender is still held.
// Waiting for it to finish would run into the time limit.
boost::asio::awaitable<void> stop_at_once(std::shared_ptr<FakeSocket> socket, state::OutboundSender* kept) {
  auto executor = co_await boost::asio::this_coro::executor;
  socket->stall_sends = false;
  state::ConnectionChannels channels = state::make_connection_channels(some_id());
  *kept = channels.outbound;
  auto writer = ConnectionWriter::start(executor, socket, std::move(channels.outbox));
  channels.close.send(state::CloseSignal::PolicyViolation);
  const bool stopped = co_await writer->stop(std::chrono::seconds(5));
  EXPECT_TRUE(stopped);
  // The sender outlived the writer, and its send is answered with closed instead of queueing a
  // text nobody would read.
  EXPECT_EQ(kept->send("too late"), state::Enqueue::closed);
}

TEST(ConnectionWriterTest, StoppingSendsNoCloseFrameAndClosesTheQueue) {
  auto socket = std::make_shared<FakeSocket>();
  // Declared outside the coroutine so that the copy is still held while the writer is being
  // stopped.
  state::OutboundSender kept;
  test_support::run_async(stop_at_once(socket, &kept));
  // The record is empty, so stopping wrote neither the pending close nor an abort.
  EXPECT_THAT(socket->written(), ElementsAre());
}

TEST(ConnectionWriterTest, AFailedSendStopsTheWriterAndLaterSendsFindTheQueueClosed) {
  auto socket = std::make_shared<FakeSocket>();
  socket->fail_sends = true;
  state::ConnectionChannels channels = state::make_connection_channels(some_id());
  channels.outbound.send("a");
  channels.close.send(state::CloseSignal::PolicyViolation);  // read first, then the failing text
  state::OutboundSender outbound = channels.outbound;
  test_support::run_async(run_writer(socket, std::move(channels.outbox)));
  // The PolicyViolation waits behind the text, so when sending "a" fails the writer ends before it
  // gets to the close frame.
  EXPECT_THAT(socket->written(), ElementsAre());
  EXPECT_EQ(outbound.send("b"), state::Enqueue::closed);
  // The senders were not reset here; it was the end of the writer that closed both ways in.
  EXPECT_FALSE(channels.close.send(state::CloseSignal::RevokedGrant));
}

// The caller still holds its senders, so finishing in time shows that the overflow alone ends the
// writer.
boost::asio::awaitable<void> start_after_overflow(std::shared_ptr<FakeSocket> socket, state::ConnectionOutbox outbox) {
  auto executor = co_await boost::asio::this_coro::executor;
  auto writer = ConnectionWriter::start(executor, socket, std::move(outbox));
  const bool ended = co_await writer->finish(std::chrono::seconds(5));
  EXPECT_TRUE(ended);
}

TEST(OutboundQueueTest, AFullQueueDropsThePeerInsteadOfGrowing) {
  // The warning is limited per peer, and earlier overflows of this process share its empty address.
  support::log::ScopedLimiterClock fresh_limiter([] { return std::chrono::steady_clock::now(); });
  support::log::ScopedCapture capture;
  auto socket = std::make_shared<FakeSocket>();
  const state::ConnectionId id = some_id();
  // With room for two texts, the third is the overflow. It is reported once; after that the queue
  // is closed to texts and signals alike.
  state::ConnectionChannels channels = state::make_connection_channels(id, state::OutboundLimits{.max_texts = 2, .max_bytes = 1000});
  EXPECT_EQ(channels.outbound.send("a"), state::Enqueue::queued);
  EXPECT_EQ(channels.outbound.send("b"), state::Enqueue::queued);
  EXPECT_EQ(channels.outbound.send("c"), state::Enqueue::overflow);
  EXPECT_EQ(channels.outbound.send("d"), state::Enqueue::closed);
  EXPECT_FALSE(channels.close.send(state::CloseSignal::PolicyViolation));

  // The writer that comes for this queue closes the transport and sends nothing of it.
  test_support::run_async(start_after_overflow(socket, std::move(channels.outbox)));
  EXPECT_THAT(socket->written(), ElementsAre("abort"));

  auto warnings = capture.find("Outbound queue full, dropping the connection", "server::session::broadcaster");
  // Must stop the test on a wrong count, as the lines below index into the list.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].field("connection_id"), id.to_string());
  // Only the two texts already queued are counted, not the one that was turned away.
  EXPECT_EQ(warnings[0].field("queued_texts"), "2");
}

TEST(OutboundQueueTest, OverflowWarningsAreWrittenAtMostOnceAWindowPerPeerAddressWithTheCountLeftOut) {
  // The limiter's clock reads this value, so the test moves time on by adding to it and never has
  // to sleep.
  std::atomic<std::int64_t> ms{0};
  support::log::ScopedLimiterClock clock(
      [&ms] { return std::chrono::steady_clock::time_point{} + std::chrono::milliseconds(ms.load()); });
  support::log::ScopedCapture capture;
  // One connection of `peer` that overflows its queue.
  auto overflow = [](http::Peer peer) {
    // The channels are local, so each call is a new connection and overflows for the first time.
    state::ConnectionChannels channels =
        state::make_connection_channels(some_id(), state::OutboundLimits{.max_texts = 1, .max_bytes = 1000}, std::move(peer));
    EXPECT_EQ(channels.outbound.send("a"), state::Enqueue::queued);
    EXPECT_EQ(channels.outbound.send("b"), state::Enqueue::overflow);
  };
  auto lines = [&capture] {
    std::vector<std::string> out;
    for (const auto& event : capture.find("Outbound queue full, dropping the connection", "server::session::broadcaster")) {
      // Builds one string per warning, with the count appended only when the event has one. The
      // exact lists below therefore also prove where no count was written.
      std::string line = event.field("peer").value_or("no peer");
      if (auto dropped = event.field("suppressed")) line += " suppressed=" + *dropped;
      out.push_back(std::move(line));
    }
    return out;
  };

  // Four connections from one address differ only in their port and yield one line, so the port
  // does not count for the limit. The second address has a window of its own.
  for (std::uint16_t port = 40000; port < 40004; ++port) overflow({"192.0.2.7", port});
  overflow({"192.0.2.8", 41000});
  EXPECT_THAT(lines(), ElementsAre("192.0.2.7:40000", "192.0.2.8:41000"));

  // A new window opens. The first address left out three of its four warnings, so its next line
  // says 3; the second left out none and shows no count.
  ms += 1000;
  overflow({"192.0.2.7", 40004});
  overflow({"192.0.2.8", 41001});
  EXPECT_THAT(lines(), ElementsAre("192.0.2.7:40000", "192.0.2.8:41000", "192.0.2.7:40004 suppressed=3",
                                   "192.0.2.8:41001"));
}

TEST(OutboundQueueTest, TheByteBoundCountsQueuedTextsButAlwaysTakesOneText) {
  state::ConnectionChannels channels = state::make_connection_channels(some_id(), state::OutboundLimits{.max_texts = 100, .max_bytes = 10});
  // 50 bytes exceed the bound of 10, but a text is taken when nothing else is queued. Otherwise a
  // long message could never be sent at all.
  EXPECT_EQ(channels.outbound.send(std::string(50, 'x')), state::Enqueue::queued);  // alone: taken
  EXPECT_EQ(channels.outbound.send("y"), state::Enqueue::overflow);

  state::ConnectionChannels second = state::make_connection_channels(some_id(), state::OutboundLimits{.max_texts = 100, .max_bytes = 10});
  EXPECT_EQ(second.outbound.send("12345"), state::Enqueue::queued);
  // 5 + 5 bytes reach the bound exactly and still fit; the eleventh byte below is the overflow.
  EXPECT_EQ(second.outbound.send("67890"), state::Enqueue::queued);
  EXPECT_EQ(second.outbound.send("!"), state::Enqueue::overflow);
}

// Hands its answers back through the pointer, which the test must keep valid until the run is
// over.
boost::asio::awaitable<void> overflow_behind_a_stuck_send(std::shared_ptr<FakeSocket> socket,
                                                         std::vector<state::Enqueue>* answers) {
  auto executor = co_await boost::asio::this_coro::executor;
  state::ConnectionChannels channels = state::make_connection_channels(some_id(), state::OutboundLimits{.max_texts = 2, .max_bytes = 1000});
  auto writer = ConnectionWriter::start(executor, socket, std::move(channels.outbox));
  answers->push_back(channels.outbound.send("a"));
  boost::asio::steady_timer pause(executor);
  // Waits until the socket reports a stalled send, for 5,000 rounds of 2 ms or about 10 s at most.
  // Sending "b" earlier could find "a" still in the queue, and the test would prove nothing about
  // a text in flight.
  for (int i = 0; i < 5000 && socket->stalled == 0; ++i) {
    pause.expires_after(std::chrono::milliseconds(2));
    co_await pause.async_wait(boost::asio::use_awaitable);
  }
  // "a" has left the queue but the peer has not taken it: it still counts against the bound.
  answers->push_back(channels.outbound.send("b"));
  // "a" in flight and "b" in the queue make two, the whole bound, so "c" overflows.
  answers->push_back(channels.outbound.send("c"));
  channels.outbound.reset();
  channels.close.reset();
  const bool ended = co_await writer->finish(std::chrono::seconds(5));
  EXPECT_TRUE(ended);
}

TEST(OutboundQueueTest, TheTextBeingSentCountsUntilThePeerHasTakenIt) {
  auto socket = std::make_shared<FakeSocket>();
  socket->stall_sends = true;
  std::vector<state::Enqueue> answers;
  test_support::run_async(overflow_behind_a_stuck_send(socket, &answers));
  EXPECT_THAT(answers, ElementsAre(state::Enqueue::queued, state::Enqueue::queued, state::Enqueue::overflow));
  // The overflow closed the transport, which ended the stuck send.
  EXPECT_THAT(socket->written(), ElementsAre("abort"));
}

TEST(OutboundQueueTest, AWriterStillWaitingWhenItsRuntimeGoesAwayEndsWithIt) {
  auto socket = std::make_shared<FakeSocket>();
  state::ConnectionChannels channels = state::make_connection_channels(some_id());
  {
    // Destroying the context destroys the coroutines suspended in it. That is how this test takes
    // the writer away without stopping it.
    boost::asio::io_context context;
    (void)ConnectionWriter::start(context.get_executor(), socket, std::move(channels.outbox));
    context.poll();  // the writer finds nothing queued and waits
  }
  // Its coroutine went with the runtime, and the outbox with it: nothing waits to be woken in a
  // runtime that is gone, neither by this send nor by the senders letting go below.
  EXPECT_EQ(channels.outbound.send("late"), state::Enqueue::closed);
  EXPECT_FALSE(channels.close.send(state::CloseSignal::PolicyViolation));
  EXPECT_THAT(socket->written(), ElementsAre());
}

// Borrows the outbox, so a reader that is given up or destroyed leaves it whole for the next one.
// The caller has to keep it alive for as long as the read can run.
boost::asio::awaitable<state::WriterItem> next_of(state::ConnectionOutbox& outbox) { co_return co_await outbox.next(); }

// The delay lets the reader start waiting first, so the text has to wake it and is not simply
// found in the queue. The sender is taken by value because this runs detached.
boost::asio::awaitable<void> send_soon(state::OutboundSender sender) {
  boost::asio::steady_timer soon(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(20));
  co_await soon.async_wait(boost::asio::use_awaitable);
  EXPECT_EQ(sender.send("after"), state::Enqueue::queued);
}

// On the next runtime, a wait is given up when its time runs out and a text wakes the next one.
boost::asio::awaitable<void> waits_on_the_next_runtime(state::ConnectionOutbox& outbox, state::OutboundSender sender) {
  // Nothing has been sent yet, so this wait must run out. It also leaves an abandoned reader
  // behind, which must not catch the wake meant for the next one.
  std::optional<state::WriterItem> nothing =
      co_await support::async::with_timeout(next_of(outbox), std::chrono::milliseconds(20));
  EXPECT_FALSE(nothing.has_value());
  support::async::spawn_detached(co_await boost::asio::this_coro::executor, send_soon(std::move(sender)), "send");
  std::optional<state::WriterItem> item = co_await support::async::with_timeout(next_of(outbox), std::chrono::seconds(1));
  // If the wait ran out, the default item takes its place and the comparison fails, rather than an
  // empty optional being read.
  EXPECT_EQ(item.value_or(state::WriterItem{}).text, "after");
}

TEST(OutboundQueueTest, AnOutboxWhoseReaderWentWithItsRuntimeIsReadFromTheNextOne) {
  state::ConnectionChannels channels = state::make_connection_channels(some_id());
  {
    boost::asio::io_context context;
    // Only a reference goes into this context, so the outbox in channels survives it.
    boost::asio::co_spawn(context, next_of(channels.outbox), boost::asio::detached);
    context.poll();  // the reader waits, and goes with the runtime
  }
  // The coroutine needs about one second at most, 20 ms for the first wait and up to 1 s for the
  // second. The limit of 3 s leaves room for that and keeps a lost wake from hanging the test.
  const test_support::AsyncRunOptions briefly{.threads = 2, .limit = std::chrono::milliseconds(3000)};
  test_support::run_async(waits_on_the_next_runtime(channels.outbox, channels.outbound), briefly);
}

// Reads one item only, so got shows whether the reader was woken and which text came first.
boost::asio::awaitable<void> read_one_text(state::ConnectionOutbox& outbox, std::optional<std::string>& got) {
  state::WriterItem item = co_await outbox.next();
  got = std::move(item.text);
}

TEST(OutboundQueueTest, AWakeHeldBackQueuesTheTextAtOnceAndWakesTheWriterOnlyWhenLetGo) {
  state::ConnectionChannels channels = state::make_connection_channels(some_id());
  std::optional<std::string> got;
  boost::asio::io_context context;
  boost::asio::co_spawn(context, read_one_text(channels.outbox, got), boost::asio::detached);
  context.poll();  // the writer finds nothing queued and waits
  {
    // The wakes are held for as long as this object lives; the end of the block lets them go.
    state::HeldWakes held;
    EXPECT_EQ(channels.outbound.send("state", held), state::Enqueue::queued);
    // A text sent by anyone meanwhile comes behind it, as a broadcast after a bind would.
    EXPECT_EQ(channels.outbound.send("later"), state::Enqueue::queued);
    // A poll that runs out of work leaves the context stopped, and a stopped one runs nothing
    // until it is restarted. Without this, the check below would hold for the wrong reason.
    context.restart();
    context.poll();
    // Two texts are queued by now and the reader still sleeps: the plain send of "later" did not
    // wake it past the held one either.
    EXPECT_EQ(got, std::nullopt);
  }
  context.restart();
  context.poll();
  // The wake came with the end of the block, and the text sent first is read first.
  EXPECT_EQ(got, "state");

  // A peer whose queue is full is still dropped by the send itself.
  state::ConnectionChannels full = state::make_connection_channels(some_id(), state::OutboundLimits{.max_texts = 1, .max_bytes = 1000});
  // Stays alive to the end of the test, so the answers below cannot depend on the wakes being let
  // go.
  state::HeldWakes held;
  EXPECT_EQ(full.outbound.send("a", held), state::Enqueue::queued);
  // Holding back a wake does not put off the verdict: the bound is checked within the send, and
  // the next send finds the queue closed.
  EXPECT_EQ(full.outbound.send("b", held), state::Enqueue::overflow);
  EXPECT_EQ(full.outbound.send("c", held), state::Enqueue::closed);
}

TEST(OutboundQueueTest, SendsFailOnceTheOutboxIsGone) {
  state::ConnectionChannels channels = state::make_connection_channels(some_id());
  { state::ConnectionOutbox gone = std::move(channels.outbox); }
  // The outbox was moved into a block and destroyed at its end without a writer ever having run.
  // That alone closes the queue for both senders.
  EXPECT_EQ(channels.outbound.send("a"), state::Enqueue::closed);
  EXPECT_FALSE(channels.close.send(state::CloseSignal::SessionReplaced));
  // A default-made sender belongs to no queue and gives the same answer, so callers need no check
  // of their own.
  EXPECT_EQ(state::OutboundSender{}.send("a"), state::Enqueue::closed);
}

}  // namespace
}  // namespace korvel::server::session
