#include "usage/flush.hpp"

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/this_coro.hpp>

#include "support/async/oneshot.hpp"
#include "support/async/spawn.hpp"
#include "support/log/log.hpp"
#include "usage/batch.hpp"

namespace korvel::usage {

namespace {

namespace asio = boost::asio;
using asio::awaitable;

constexpr std::string_view reporter_target = "desktop_lib::adapters::usage::reporter";
constexpr std::size_t batch_limit = 100;

// What came of a sequence of requests: the outcomes in order, up to the first Retry.
struct SentBatches {
  std::vector<SendOutcome> outcomes;
  // The exit deadline passed before the sequence ended.
  bool gave_up = false;
};

// Calls `give_up` once the exit deadline has passed; none when the reporter has no deadline.
std::shared_ptr<ExitDeadline::Watch> watch_exit(const UsageReporterState& state, const asio::any_io_executor& executor,
                                                std::function<void()> give_up) {
  if (!state.exit) return nullptr;
  return state.exit->watch(executor, std::move(give_up));
}

awaitable<void> run_then_tell(awaitable<void> work, std::shared_ptr<support::async::OneShotSender<bool>> done) {
  co_await std::move(work);
  done->send(true);
}

// Waits for `work`, run as a task of its own, or for the exit deadline, whichever comes first; false
// when the deadline came first. The work goes on by itself then: what it leaves on the blocking pool
// runs when the pool gets to it (the program's stop joins the pool), nobody waiting for it.
awaitable<bool> ended_before_exit(const std::shared_ptr<UsageReporterState>& state, awaitable<void> work) {
  auto [reply, answer] = support::async::make_oneshot<bool>();
  auto settle = std::make_shared<support::async::OneShotSender<bool>>(std::move(reply));
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  std::weak_ptr<support::async::OneShotSender<bool>> weak = settle;
  const std::shared_ptr<ExitDeadline::Watch> watch = watch_exit(*state, executor, [weak] {
    if (auto open = weak.lock()) open->send(false);
  });
  support::async::spawn_detached(executor, run_then_tell(std::move(work), std::move(settle)), "usage work");
  // Nothing: the work failed, which ended it too.
  const std::optional<bool> ended = co_await answer.receive();
  co_return ended != std::optional<bool>(false);
}

// How far the job of a sequence has come. Only a job that has begun to write reads the queue; one
// that the exit deadline overtakes before that is dropped: it writes nothing when it comes to run,
// and nobody waits for it.
enum class SequencePhase : std::uint8_t { queued, writing, dropped };

// Sends `count` batches one after another, written by `write` on the requests' own thread, unless
// the exit deadline passes first: the end of the sequence and the deadline race to settle one
// one-shot, and the later of the two finds it settled. A sequence given up on is abandoned as well,
// so that it leaves the blocking pool at once (the stop joins that pool); the outcomes that come
// after that go nowhere. A sequence whose job had not begun by then (the pool was busy with other
// work) is dropped and not waited for. One that had begun is waited for until it has ended: its
// writer reads the reporter's queue on the requests' thread, and may be writing the next body when
// the deadline passes, so the queue must not change before it is done (abandoned, that takes no
// longer than one body's writing).
awaitable<SentBatches> send_unless_exit(std::shared_ptr<UsageReporterState> state, std::size_t count,
                                        BodyWriter write) {
  struct Progress {
    std::mutex mutex;
    std::vector<SendOutcome> outcomes;
  };
  auto progress = std::make_shared<Progress>();
  auto phase = std::make_shared<std::atomic<SequencePhase>>(SequencePhase::queued);
  // Set once the deadline has passed: the sequence abandoned then may still end first, with a Retry.
  auto deadline_passed = std::make_shared<std::atomic<bool>>(false);
  auto [reply, answer] = support::async::make_oneshot<bool>();
  auto settle = std::make_shared<support::async::OneShotSender<bool>>(std::move(reply));
  // Settled by the sequence's end alone (or by its vanishing unfinished, which drops the sender).
  auto [end_reply, ended] = support::async::make_oneshot<bool>();
  auto end = std::make_shared<support::async::OneShotSender<bool>>(std::move(end_reply));
  // Weak: a sequence that vanishes unfinished drops the last owner, which ends the wait as well.
  std::weak_ptr<support::async::OneShotSender<bool>> weak = settle;
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  // Abandoned before the wait is settled: a sequence found dropped then can no longer send anything.
  const std::shared_ptr<ExitDeadline::Watch> watch =
      watch_exit(*state, executor, [weak, deadline_passed, sender = state->sender] {
        deadline_passed->store(true);
        sender->abandon();
        if (auto open = weak.lock()) open->send(false);
      });
  BodyWriter guarded = [phase, write = std::move(write)](std::size_t index) {
    SequencePhase queued = SequencePhase::queued;
    if (index == 0 && !phase->compare_exchange_strong(queued, SequencePhase::writing)) return std::string();
    return write(index);
  };
  state->sender->send_batches(
      count, std::move(guarded),
      [progress](SendOutcome outcome) {
        std::lock_guard lock(progress->mutex);
        progress->outcomes.push_back(outcome);
      },
      [settle, end] {
        settle->send(true);
        end->send(true);
      });
  settle.reset();
  end.reset();
  const std::optional<bool> finished = co_await answer.receive();
  if (finished == false) {
    SequencePhase queued = SequencePhase::queued;
    if (!phase->compare_exchange_strong(queued, SequencePhase::dropped)) (void)co_await ended.receive();
  }
  SentBatches sent;
  {
    std::lock_guard lock(progress->mutex);
    sent.outcomes = progress->outcomes;
  }
  sent.gave_up = finished == false || deadline_passed->load();
  // A sequence that ended unfinished without the deadline (its pool went away) failed where it stopped.
  if (!finished && (sent.outcomes.empty() || sent.outcomes.back() != SendOutcome::Retry)) {
    sent.outcomes.push_back(SendOutcome::Retry);
  }
  co_return sent;
}

awaitable<void> save_and_forget(std::shared_ptr<UsageStateStore> store, AnalyticsChange change) {
  auto saving = store->save(std::move(change));
  (void)co_await std::move(saving);
}

}  // namespace

awaitable<void> save_state(const std::shared_ptr<UsageReporterState>& state, AnalyticsChange change) {
  if (!state->store) co_return;
  auto saving = save_and_forget(state->store, std::move(change));
  (void)co_await ended_before_exit(state, std::move(saving));
}

awaitable<void> clear_disabled_undelivered(const std::shared_ptr<UsageReporterState>& state) {
  AnalyticsChange change = &domain::AnalyticsRecord::clear_disabled_undelivered;
  co_await save_state(state, std::move(change));
}

awaitable<bool> flush_batch(std::shared_ptr<UsageReporterState> state) {
  while (!state->queue.empty()) {
    if (!state->sender) co_return true;
    if (state->retry_deadline && state->clock->now() < *state->retry_deadline) co_return true;
    if (state->exit && state->exit->has_passed()) co_return false;
    // Every batch of the queue goes out in one sequence, each written just before it is sent, on the
    // requests' thread. The writer reads the queue there: nothing changes the queue until the
    // sequence has ended, given up on at the exit or not.
    std::vector<std::size_t> counts;
    std::vector<std::size_t> firsts;
    for (std::size_t first = 0; first < state->queue.size(); first += batch_limit) {
      firsts.push_back(first);
      counts.push_back(std::min(state->queue.size() - first, batch_limit));
    }
    auto writer = std::make_shared<const BatchWriter>(*state);
    BodyWriter write = [state, writer, counts, firsts](std::size_t index) {
      return writer->write(counts[index], firsts[index]);
    };
    const SentBatches sent = co_await send_unless_exit(state, counts.size(), std::move(write));
    for (std::size_t i = 0; i < sent.outcomes.size() && i < counts.size(); ++i) {
      if (sent.outcomes[i] == SendOutcome::Retry) {
        if (sent.gave_up) co_return false;
        ++state->attempts;
        state->retry_deadline = state->clock->now() + retry_delay(state->attempts);
        co_return true;
      }
      const std::size_t count = counts[i];
      const auto& events = state->queue.events();
      const bool held_disabled = std::any_of(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(count),
                                             [](const QueuedUsageEvent& e) { return e.name == "analytics_disabled"; });
      state->queue.drop_front(count);
      if (held_disabled) co_await clear_disabled_undelivered(state);
      state->attempts = 0;
      state->retry_deadline.reset();
    }
    if (sent.gave_up) co_return false;
  }
  co_return true;
}

awaitable<void> flush_on_exit(std::shared_ptr<UsageReporterState> state) {
  if (state->enabled) {
    AnalyticsChange counters = [kept = state->counters](domain::AnalyticsRecord& stored) { stored.store_counters(kept); };
    co_await save_state(state, std::move(counters));
  }
  state->retry_deadline.reset();
  if (state->exit) state->exit->start();
  const bool finished = co_await flush_batch(state);
  if (!finished) KLOG(debug, reporter_target, "Usage Analytics gave up sending on exit");
}

}  // namespace korvel::usage
