/*
 * Carries event runs either straight into a detached task or through a queue's channel to its
 * worker coroutine; both ways end in execute_queued_run. Enqueue finds or starts the channel under
 * the mutex and sends once the lock is released. Workers hold the channel and the shared
 * dependencies but no reference to the scheduler, so they can finish what was sent after it is
 * destroyed.
 */
#include "application/action_service/scheduler/run_scheduler.hpp"

#include <exception>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "application/action_service/interpreter/log_target.hpp"
#include "support/async/spawn.hpp"
#include "support/log/log.hpp"

namespace korvel::application::action_service::scheduler {

namespace {

using boost::asio::awaitable;
using domain::Result;
using interpreter::Interpreter;
using interpreter::RunDeps;

// Takes its arguments by value so that the detached coroutine's frame owns them. It holds no
// ticket, so wait_idle does not wait for such a run.
awaitable<void> run_unqueued(QueuedRun run, std::shared_ptr<const RunDeps> deps) {
  co_await RunScheduler::execute_queued_run(std::move(run), std::move(deps));
}

using Queue = support::async::Channel<RunScheduler::SentRun>;

// Closes the queue when its worker ends for whatever reason, its coroutine destroyed included, so
// that the next enqueue sees it and starts a new worker; the runs still waiting in it are dropped,
// and their tickets count them done.
struct CloseOnExit {
  Queue queue;
  ~CloseOnExit() { queue.close_and_clear(); }
};

void log_failed_run(std::int32_t queue_id, std::int32_t event_id, const std::string& error) {
  KLOG(error, log_target, "Queued event run failed; the queue goes on with its next run",
       {{"queue_id", queue_id}, {"event_id", event_id}, {"error", error}});
}

awaitable<void> run_queue_worker(Queue queue, std::int32_t queue_id, std::shared_ptr<const RunDeps> deps) {
  const CloseOnExit closer{queue};
  for (;;) {
    // Declared inside the loop so that the ticket is destroyed at the end of each pass, after the
    // run has ended or its exception was logged and before the next receive.
    std::optional<RunScheduler::SentRun> sent = co_await queue.receive();
    if (!sent) co_return;
    // Copied out first, because the run is moved away below and the handlers still need the id.
    const std::int32_t event_id = sent->run.event_id;
    try {
      co_await RunScheduler::execute_queued_run(std::move(sent->run), deps);
    } catch (const std::exception& error) {
      log_failed_run(queue_id, event_id, error.what());
    } catch (...) {
      log_failed_run(queue_id, event_id, "unknown exception");
    }
  }
}

}  // namespace

RunScheduler::RunScheduler(std::shared_ptr<const RunDeps> deps, boost::asio::any_io_executor executor)
    : deps_(std::move(deps)), executor_(std::move(executor)) {}

RunScheduler::~RunScheduler() {
  // No lock is taken, as a destructor cannot await the mutex; no schedule call may still be in
  // progress here.
  for (auto& [queue_id, queue] : queues_) queue.close();
}

awaitable<Result<void>> RunScheduler::schedule(std::optional<std::int32_t> queue_id, QueuedRun run) {
  if (!queue_id) {
    support::async::spawn_detached(executor_, run_unqueued(std::move(run), deps_), "event run");
    co_return Result<void>{};
  }
  co_return co_await enqueue(*queue_id, std::move(run));
}

RunScheduler::Queue RunScheduler::start_queue(std::int32_t queue_id) {
  Queue queue;
  // Assigns over an existing entry, since a restarted queue still has its closed channel in the
  // map and a plain insert would keep that one.
  queues_.insert_or_assign(queue_id, queue);
  support::async::spawn_detached(executor_, run_queue_worker(queue, queue_id, deps_), "event queue worker");
  return queue;
}

awaitable<Result<void>> RunScheduler::enqueue(std::int32_t queue_id, QueuedRun run) {
  Queue queue;
  {
    const auto lock = co_await queues_mutex_.lock();
    const auto it = queues_.find(queue_id);
    if (it == queues_.end()) {
      queue = start_queue(queue_id);
    } else if (it->second.is_closed()) {
      KLOG(warn, log_target, "Event Queue worker stopped; starting a new one", {{"queue_id", queue_id}});
      queue = start_queue(queue_id);
    } else {
      queue = it->second;
    }
  }
  // A refused send drops the run, and its ticket with it.
  if (queue.send(SentRun{std::move(run), PendingRuns::Ticket(pending_)})) co_return Result<void>{};
  // Reached when the channel was closed between the lookup and the send. The next enqueue finds it
  // closed and starts a new worker.
  co_return std::unexpected(
      domain::DomainError::infrastructure(fmt::format("Event Queue Custom({}) worker stopped", queue_id)));
}

RunScheduler::PendingRuns::Ticket::Ticket(std::shared_ptr<PendingRuns> owner) : owner_(std::move(owner)) {
  owner_->count_.fetch_add(1);
}

// Gives up the count it holds before taking over the other's; without the self check, assigning a
// ticket to itself would count its run done too early.
RunScheduler::PendingRuns::Ticket& RunScheduler::PendingRuns::Ticket::operator=(Ticket&& other) noexcept {
  if (this != &other) {
    if (owner_) owner_->done();
    owner_ = std::move(other.owner_);
  }
  return *this;
}

// A moved-from ticket has a null owner and subtracts nothing, so a run is counted done once
// however often its ticket was moved.
RunScheduler::PendingRuns::Ticket::~Ticket() {
  if (owner_) owner_->done();
}

void RunScheduler::PendingRuns::done() {
  // fetch_sub returns the count from before: with two runs pending the first to end gets 2 and
  // wakes nobody, the second gets 1 and wakes the waiters.
  if (count_.fetch_sub(1) == 1) zero_.notify_waiters();
}

awaitable<void> RunScheduler::PendingRuns::idle() {
  for (;;) {
    // Registered before the check, so a run finishing in between is not missed.
    auto notified = zero_.prepare();
    if (count_.load() == 0) co_return;
    // Being woken is no proof of idleness, as another run may have been sent meanwhile, so the
    // loop checks the count again.
    co_await notified.wait();
  }
}

std::size_t RunScheduler::pending_runs() const { return pending_->count(); }

awaitable<void> RunScheduler::wait_idle() const {
  // The copy in the coroutine's frame keeps the counter alive should the scheduler be destroyed
  // during the wait.
  const std::shared_ptr<PendingRuns> pending = pending_;
  co_await pending->idle();
}

awaitable<void> RunScheduler::execute_queued_run(QueuedRun run, std::shared_ptr<const RunDeps> deps) {
  domain::RunStore run_store;
  // Comes before the filter, which is evaluated against the same run store.
  Interpreter::validate_event_payload(run.plugin_id, run.event_type, run.payload, *deps->catalog, run_store);
  if (run.filter) {
    const bool passed = co_await Interpreter::evaluate_condition(run.item, *run.filter, *deps->resolvers, run_store);
    if (!passed) {
      KLOG(info, interpreter::log_target, "Event Filter rejected queued run", {{"event_id", run.event_id}});
      co_return;
    }
  }
  // Counted after the filter and before the steps: a rejected run does not count, one whose steps
  // fail does.
  deps->usage->record(domain::UsageEvent{domain::UsageEventKind::EventFired});
  // The context points at the local run store, which stays valid because the steps are awaited in
  // this frame.
  const interpreter::RunContext context{run.item, deps, run.navigator, &run_store};
  co_await Interpreter::run_steps(context, run.steps);
}

}  // namespace korvel::application::action_service::scheduler
